#include "ipc/protocol.h"

#include <optional>

#include "sys/local_socket.h"
#include "text_encoding/utf8.h"

namespace skiffdeck::ipc {

std::string_view mode_word(OpenMode mode) { return mode == OpenMode::Enqueue ? "enqueue" : "play"; }

std::string_view mode_name(OpenMode mode) { return mode == OpenMode::Enqueue ? "Enqueue" : "Play"; }

Result<std::string, IoError> socket_name_for_user(std::string_view user) {
    std::string name = "orrisong-skiffdeck-";
    name.append(user);
    name.append(".sock");
    TRY_VOID(sys::check_local_socket_name(name));
    return name;
}

Result<std::string, IoError> socket_name(const sys::EnvLookup& env) {
    for (std::string_view variable : {"USER", "USERNAME"}) {
        std::optional<std::string> value = env(variable);
        if (value && orrisong::text_encoding::is_valid_utf8(*value)) return socket_name_for_user(*value);
    }
    return socket_name_for_user("default");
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
