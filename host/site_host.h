// The audio-book site's host (and port), a constant of the build
// (CMake cache variable KESTRIN_SITE_HOST).
#pragma once

namespace kestrin {

inline constexpr char SiteHost[] = KESTRIN_SITE_HOST;

}  // namespace kestrin
