#pragma once
// How long the heavy loops may run: $QUORVINE_HARDENING_SECONDS, else a default that keeps
// `make test` bounded and is smaller when this binary (and so the door) is sanitized.

#include <chrono>
#include <cstdlib>

namespace hardening {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

inline std::chrono::seconds hardeningBudget() {
  if (const char* text = std::getenv("QUORVINE_HARDENING_SECONDS")) {
    char* end = nullptr;
    long seconds = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && seconds > 0) return std::chrono::seconds(seconds);
  }
  return std::chrono::seconds(kSanitized ? 20 : 60);
}

}  // namespace hardening
