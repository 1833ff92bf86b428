#include "common/shared_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace orrisong {
namespace {

// The loader's text for the last failure, or `fallback` when it gives none.
std::string loader_error(const std::string& fallback) {
    const char* text = dlerror();
    return text ? std::string(text) : fallback;
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const std::string& name) {
    // RTLD_LOCAL: its symbols serve only the tables taken from it, never another library's lookups.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(loader_error("cannot open " + name));
    return SharedLibrary(handle);
}

Result<SharedLibrary> SharedLibrary::open_beside_executable(const std::string& file_name) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return open((exe.parent_path() / file_name).string());
}

Result<void*> SharedLibrary::symbol(const char* symbol) const {
    dlerror();  // a null symbol is told apart from a failure by the loader's error state
    void* address = dlsym(handle_, symbol);
    if (!address) return fail(loader_error(std::string("undefined symbol: ") + symbol));
    return address;
}

void* DeferredLibrary::require(const char* symbol) {
    std::call_once(opened_, [this] { library_.emplace(SharedLibrary::open(name_)); });
    Result<void*> address = *library_ ? (**library_).symbol(symbol) : Result<void*>(fail(library_->error()));
    if (address) return *address;
    std::fprintf(stderr, "Error: %s\n", address.error().text().c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace orrisong
