// The application's version, shown in the footer and compared with the
// release feed.
#pragma once

namespace corvel {

inline constexpr const char* kVersion = "1.3.7";

// A release file is meant for this platform when its name ends with this.
// Linux builds are shipped as Debian packages.
inline constexpr const char* kPlatformSuffix = ".deb";

}  // namespace corvel
