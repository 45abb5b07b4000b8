/*
 * Gives each error kind its message for the Error base, and keeps the library's own text apart as
 * the detail.
 */
#include "VeltranaPhone/platform/gamepad/GamepadError.h"

namespace veltrana {

namespace {
QString textOf(GamepadError::Kind kind)
{
    switch (kind) {
    case GamepadError::Kind::subsystemUnavailable:
        return QStringLiteral("Game controller support is unavailable.");
    }
    return {};
}
} // namespace

GamepadError::GamepadError(Kind kind, QString detail)
    : Error(textOf(kind)), m_kind(kind), m_detail(std::move(detail))
{
}

} // namespace veltrana
