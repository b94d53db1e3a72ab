// The state pictures of the update window's file tree: 16 x 16 round lamps, as glass balls.
#pragma once

#include <QIcon>

#include <array>

namespace zu::update {

// 0 and 1 green, 2 blue, 3 orange, 4 red.
inline constexpr int LampCount = 5;

// One picture per lamp, drawn once: a tree of many lines shares them. Made by each window, as a
// picture kept in a static would outlive the application object.
class LampIcons final
{
public:
    LampIcons();
    // An empty icon for an index outside 0 to LampCount - 1.
    QIcon icon(int index) const;

private:
    std::array<QIcon, LampCount> m_icons;
};

} // namespace zu::update
