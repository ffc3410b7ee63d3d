#pragma once
// What the desktop knows the application by: its id (the desktop file's,
// the icon's, the metainfo's and the session bus name's) and its name.
namespace platform {

inline constexpr char kApplicationId[] = "org.tavro.Player";
inline constexpr char kApplicationName[] = "Tavro";

}  // namespace platform
