#include "ipc/protocol.h"

#include "sys/folders.h"
#include "sys/local_socket.h"

namespace skiffdeck::ipc {

std::string_view mode_word(OpenMode mode) { return mode == OpenMode::Enqueue ? "enqueue" : "play"; }

std::string_view mode_name(OpenMode mode) { return mode == OpenMode::Enqueue ? "Enqueue" : "Play"; }

Result<std::string, IoError> socket_address(const std::optional<std::filesystem::path>& runtime_dir, uint32_t uid) {
    std::string address;
    if (runtime_dir) {
        address = (*runtime_dir / kSocketFileName).string();
    } else {
        address.push_back('\0');
        address += "orrisong-skiffdeck-" + std::to_string(uid) + ".sock";
    }
    TRY_VOID(sys::check_local_socket_address(address));
    return address;
}

Result<std::string, IoError> socket_name(const sys::EnvLookup& env) {
    return socket_address(sys::private_runtime_dir(env), sys::current_uid());
}

std::string encode_message(OpenMode mode, std::span<const std::string> paths) {
    size_t size = mode_word(mode).size() + 2;
    for (const std::string& path : paths) size += path.size() + 1;
    std::string message;
    message.reserve(size);
    message.append(mode_word(mode));
    message.push_back('\n');
    for (const std::string& path : paths) {
        message.append(path);
        message.push_back('\n');
    }
    message.push_back('\n');
    return message;
}

}  // namespace skiffdeck::ipc
