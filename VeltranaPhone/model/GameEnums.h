#pragma once

#include "VeltranaPhone/model/RawValueEnum.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

// The small enumerations that catalog games and their store editions carry.
namespace veltrana {

enum class GamePlayType { readyToPlay, installToPlay, unknown };
enum class GameSubscription { xboxGamePass, ubisoftPremium, ubisoftClassic };
enum class GameFeature { rtx, hdr, reflex };

template <>
struct RawValueTable<GamePlayType>
{
    static constexpr std::array<std::pair<GamePlayType, std::u16string_view>, 3> cases{{
        {GamePlayType::readyToPlay, u"READY_TO_PLAY"},
        {GamePlayType::installToPlay, u"INSTALL_TO_PLAY"},
        {GamePlayType::unknown, u"UNKNOWN"},
    }};
};

template <>
struct RawValueTable<GameSubscription>
{
    static constexpr std::array<std::pair<GameSubscription, std::u16string_view>, 3> cases{{
        {GameSubscription::xboxGamePass, u"XBOX_GAME_PASS"},
        {GameSubscription::ubisoftPremium, u"UBISOFT_PREMIUM"},
        {GameSubscription::ubisoftClassic, u"UBISOFT_CLASSIC"},
    }};
};

template <>
struct RawValueTable<GameFeature>
{
    static constexpr std::array<std::pair<GameFeature, std::u16string_view>, 3> cases{{
        {GameFeature::rtx, u"rtx"},
        {GameFeature::hdr, u"hdr"},
        {GameFeature::reflex, u"reflex"},
    }};
};

// New play types appear on the service before clients know them: any text reads, unknown ones as
// `unknown`.
[[nodiscard]] inline GamePlayType gamePlayTypeFromText(const QString &text)
{
    return fromRawValue<GamePlayType>(text).value_or(GamePlayType::unknown);
}

} // namespace veltrana
