// Visits a std::variant with one lambda per alternative:
//   std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, value);
// Give every alternative its own lambda (no catch-all `auto`), so that an alternative added later
// and not handled is a compile error.
#pragma once

namespace orrisong {

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace orrisong
