// Shared libraries opened when a rarely used feature first needs them, rather than linked.
//
// Every library a program links is mapped and relocated by the dynamic loader before main, with
// everything it pulls in, on every start. A library that only a rare path uses (the update check's
// HTTPS client, one cover format, the text properties behind artist keys) is opened here when that
// path first runs, and its functions are taken into a table of typed pointers; so is the player's
// window module (shell/module/window_module.h). A library is never closed: the pointers taken from
// it stay valid for the life of the process.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

namespace orrisong {

class SharedLibrary {
public:
    // Opens `name` (a file name as the loader looks it up, "libcurl.so.4") with every symbol
    // resolved now. Error: the loader's own text, which names the library ("libx.so.1: cannot open
    // shared object file: No such file or directory").
    static Result<SharedLibrary> open(const std::string& name);

    // Opens `file_name` in the folder of the running executable, as open does: the program's own
    // modules lie beside it. Error: the system's text when the executable cannot be found, else
    // open's.
    static Result<SharedLibrary> open_beside_executable(const std::string& file_name);

    // The address of `symbol`. Error: the loader's own text ("<path>: undefined symbol: <symbol>").
    Result<void*> symbol(const char* symbol) const;

    // Sets `function` to `symbol`, typed as the header that declares it says
    // (`decltype(&curl_easy_init)`).
    template <class F>
    Status resolve(F*& function, const char* symbol) const {
        TRY(void* address, this->symbol(symbol));
        function = reinterpret_cast<F*>(address);
        return {};
    }

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

// A library that a program calls as if it were linked, by the library's own function names, but
// opens only when the first of those functions runs: the program defines each function it uses as a
// forwarder (ORRISONG_DEFERRED_FUNCTION), so that the linker records no need of the library and the
// dynamic loader neither maps it nor resolves its symbols before main. The player does this for the
// libraries of its window (fonts, cover pictures, the screenshot), which it needs only after the
// first sound of a launch.
//
// Thread: any; the library is opened once. A library or function that is missing ends the process
// with status 1 and the loader's text after "Error: " on standard error: what the dynamic loader does
// at start for a linked library that is missing, only later.
class DeferredLibrary {
public:
    explicit DeferredLibrary(const char* name) : name_(name) {}

    // The address of `symbol` in the library, opening it on the first call.
    void* require(const char* symbol);

private:
    const char* name_;
    std::once_flag opened_;
    std::optional<Result<SharedLibrary>> library_;  // written once under opened_
};

// Defines the C function `name` (as its library's header declares it: `result name parameters`)
// as a forwarder to the same function of `library`, a DeferredLibrary, looked up on the first call.
// `arguments` names the parameters in order. Used inside an extern "C" block.
#define ORRISONG_DEFERRED_FUNCTION(library, result, name, parameters, arguments)                     \
    result name parameters {                                                                       \
        using Function = result(*) parameters;                                                     \
        static const Function function = reinterpret_cast<Function>((library).require(#name));     \
        return function arguments;                                                                 \
    }

// The table of functions `Api` taken from library `name` by `resolve` (which may also run the
// library's one-time set-up), made once per name for the life of the process: the first call opens
// and resolves, later calls from any thread get the same table, or the same error (a library that
// was missing stays missing). Calls for the same `Api` wait for one another.
template <class Api>
Result<const Api*> load_once(const std::string& name,
                                       Result<Api> (*resolve)(const SharedLibrary&)) {
    static std::mutex mutex;
    // Never destroyed: a thread may still call through a table while the process exits.
    static auto* loaded = new std::map<std::string, Result<Api>>();
    std::lock_guard lock(mutex);
    auto it = loaded->find(name);
    if (it == loaded->end()) {
        auto library = SharedLibrary::open(name);
        Result<Api> api = library ? resolve(*library) : Result<Api>(std::move(library).take_failure());
        it = loaded->emplace(name, std::move(api)).first;
    }
    if (!it->second) return orrisong::fail(it->second.error());
    return &*it->second;
}

}  // namespace orrisong
