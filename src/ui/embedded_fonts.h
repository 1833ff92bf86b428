// The two faces built into the executable as constant data: Inter Regular and Inter SemiBold, taken
// from the system's Inter package at build time. The spans stay valid for the whole run.
#pragma once

#include <cstdint>
#include <span>

namespace skiffdeck::ui {

std::span<const uint8_t> embedded_inter_regular();
std::span<const uint8_t> embedded_inter_semibold();

}  // namespace skiffdeck::ui
