// The files a drag-and-drop "text/uri-list" names. The list's own reading in the window system
// library loses "file://localhost/..." entries (the host it accepts is the machine's name alone),
// so the shell reads the list itself.
//
// Pure function; any thread may call it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skiffdeck::shell {

// The local paths of a "text/uri-list", in list order. Lines end in CRLF or LF; empty lines and
// comment lines ("#") are skipped. An entry counts when it is a "file:" URL (scheme in any letter
// case) whose host is empty, "localhost" (any letter case) or `host_name` (this machine's name), or
// which has no host ("file:/path"); its path is percent-decoded to the name's bytes, which need not
// be UTF-8. Other schemes, other hosts, and paths that decode to bytes holding a NUL are left out.
std::vector<std::string> uri_list_paths(std::string_view list, std::string_view host_name);

}  // namespace skiffdeck::shell
