/*
 * Fills and binds the selections of the stream quality page. The constructor sets the titles, ties
 * the selections to the view model's StreamSettings and fills the groups that stay fixed.
 * rebuildDerived() fills what depends on the record, the subscription or the screen; it runs once
 * at construction and again on streamSettingsChanged and subscriptionChanged. It ends with
 * changed(), the notify signal of the bitrate and switch properties, which are read straight from
 * the record and whose setters only edit that record.
 */
#include "VeltranaPhone/ui/settings/stream-quality/StreamQualitySettings.h"

#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/localization/PrintfFormat.h"
#include "VeltranaPhone/ui/settings/stream-quality/GameLanguageOptions.h"
#include "VeltranaPhone/ui/settings/text/LocaleNames.h"
#include "VeltranaPhone/ui/settings/text/SettingsTexts.h"
#include "VeltranaPhone/ui/settings/selection/StreamSettingsBinding.h"

namespace veltrana {

namespace {

QString text(const char *key)
{
    return localizedString(QString::fromLatin1(key));
}

// The identifier is a fixed string apart from the title, so it stays the same when the title is
// translated.
template <typename Value>
SettingOption<Value> option(Value value, QString title, QString identifier)
{
    SettingOption<Value> made;
    made.value = value;
    made.title = std::move(title);
    made.accessibilityIdentifier = std::move(identifier);
    return made;
}

// Callers that pass a braced list must name Value themselves, as it cannot be deduced from braces;
// a ready QList needs no such help.
template <typename Value>
QList<SettingOptionGroup<Value>> oneGroup(QList<SettingOption<Value>> options)
{
    return {SettingOptionGroup<Value>{std::nullopt, std::move(options)}};
}

// No result means the rate can be chosen. Otherwise the result carries the sentence that tells why
// it is locked.
std::optional<SettingUnavailability> frameRateUnavailability(const GFNFrameRateEligibility &eligibility,
                                                             const QString &membership, const QString &resolution)
{
    if (!eligibility.restriction)
        return std::nullopt;
    const int rate = int(eligibility.framesPerSecond);
    const int limit = int(eligibility.restriction->maximumFramesPerSecond);
    QString reason;
    // Each text takes its arguments in its own order, so a list here and the placeholders of its
    // text must change together. For 240 fps on a screen limited to 120, the display case passes
    // 240, 240, 120 and the combined case starts with 240, 120.
    switch (eligibility.restriction->kind) {
    case GFNFrameRateEligibility::RestrictionKind::display:
        // The first "%d fps" is both the rate and the refresh rate the screen would need.
        reason = formatPrintf(text("gfn_frame_rate_display_unavailable"), {rate, rate, limit});
        break;
    case GFNFrameRateEligibility::RestrictionKind::displayAndMembership:
        reason = formatPrintf(text("gfn_frame_rate_display_and_membership_unavailable"),
                              {rate, limit, membership, resolution});
        break;
    // The limit is left out here, and the resolution comes before the membership, the reverse of
    // the combined case.
    case GFNFrameRateEligibility::RestrictionKind::membership:
        reason = formatPrintf(text("gfn_frame_rate_membership_unavailable"), {rate, resolution, membership});
        break;
    }
    return SettingUnavailability{reason, std::nullopt};
}

} // namespace

const QStringList &StreamQualitySettings::keyboardLayoutCodes()
{
    // Split at single spaces, so a doubled space would add an empty code and a missing one at the
    // end of a literal would join two codes.
    static const QStringList codes = QStringLiteral(
        "ar ca zh-Hans zh-Hant-HK zh-Hant-MO zh-Hant-TW hr cs da nl-BE nl-NL en-AU en-CA en-IN en-IE en-NZ en-SG "
        "en-ZA en-GB en-US fi fr-BE fr-CA fr-FR fr-CH de-AT de-DE de-CH el he hi hu id it-IT it-CH ja ko ms nb pl "
        "pt-BR pt-PT ro ru sk es-AR es-BO es-CL es-CO es-CR es-DO es-EC es-SV es-GT es-HN es-419 es-MX es-NI es-PA "
        "es-PY es-PE es-PR es-ES es-US es-UY es-VE sv th tr uk vi").split(u' ');
    return codes;
}

// An empty `screenSize` is replaced by primaryScreenNativeSize. The function is stored rather than
// its result, so each rebuild measures the screen again.
StreamQualitySettings::StreamQualitySettings(GamesViewModel *viewModel, ScreenSize screenSize,
                                             QString displayLocaleTag, QObject *parent)
    : QObject(parent)
    , m_viewModel(viewModel)
    , m_screenSize(screenSize ? std::move(screenSize) : ScreenSize(primaryScreenNativeSize))
{
    // Resolved once: the layout and language titles made below keep this language for the life of
    // the object.
    if (displayLocaleTag.isEmpty())
        displayLocaleTag = settingsDisplayLocaleTag();

    m_resolution.setTitle(text("resolution"));
    // Only title and binding are set here for the resolution and the frame rate; their options
    // come from rebuildDerived().
    bindStreamSetting(&m_resolution, viewModel, &StreamSettings::resolution);
    m_frameRate.setTitle(text("frame_rate"));
    bindStreamSetting(&m_frameRate, viewModel, &StreamSettings::fps);

    m_codec.setTitle(text("codec"));
    bindStreamSetting(&m_codec, viewModel, &StreamSettings::codec);
    // The codec names are the same in every language.
    m_codec.setGroups(oneGroup<VideoCodec>({option(VideoCodec::automatic, text("automatic"), QStringLiteral("automatic")),
                                            option(VideoCodec::h264, QStringLiteral("H264"), QStringLiteral("H264")),
                                            option(VideoCodec::h265, QStringLiteral("H265"), QStringLiteral("H265")),
                                            option(VideoCodec::av1, QStringLiteral("AV1"), QStringLiteral("AV1"))}));

    m_colorMode.setTitle(text("color_mode"));
    // The four choices are fixed, but the description under them follows the codec and the chosen
    // mode, so rebuildDerived() sets it.
    bindStreamSetting(&m_colorMode, viewModel, &StreamSettings::colorPreference);
    m_colorMode.setGroups(oneGroup<ColorModePreference>(
        {option(ColorModePreference::automatic, text("automatic"), QStringLiteral("automatic")),
         option(ColorModePreference::preferHDR, text("prefer_hdr"), QStringLiteral("preferHDR")),
         option(ColorModePreference::preferSDR10, text("prefer_10_bit_sdr"), QStringLiteral("preferSDR10")),
         option(ColorModePreference::forceSDR8, text("compatibility_sdr"), QStringLiteral("forceSDR8"))}));

    // 4:4:4 shows only while the codec can carry it; a stored 4:4:4 is kept for when it can again.
    m_chromaSampling.setTitle(text("chroma_sampling"));
    m_chromaSampling.setDescription(text("chroma_sampling_description"));
    // Both lambdas hold a QPointer, which turns null when the view model is destroyed; the getter
    // then answers 4:2:0.
    QPointer<GamesViewModel> model(viewModel);
    m_chromaSampling.bind<ChromaFormat>(
        [model] {
            // Reads what the settings as a whole request, while the setter writes only
            // `chromaFormat`. The two can differ, which is how a stored 4:4:4 survives a codec
            // that cannot use it.
            return model && model->streamSettings().requestsYUV444() ? ChromaFormat::yuv444 : ChromaFormat::yuv420;
        },
        [model](ChromaFormat chroma) {
            editStreamSettings(model, [chroma](StreamSettings &settings) { settings.chromaFormat = chroma; });
        });
    // bind() gets just a getter and a setter, so this connection makes the row follow changes to
    // the record. It is made before the one to rebuildDerived(), and Qt calls slots in the order
    // they were connected.
    connect(viewModel, &GamesViewModel::streamSettingsChanged, &m_chromaSampling, &SettingSelection::refresh);

    m_audioFormat.setTitle(text("audio_format"));
    m_audioFormat.setDescription(text("audio_format_description"));
    bindStreamSetting(&m_audioFormat, viewModel, &StreamSettings::audioFormat);
    m_audioFormat.setGroups(oneGroup<AudioFormatPreference>(
        {option(AudioFormatPreference::automatic, text("automatic"), QStringLiteral("automatic")),
         option(AudioFormatPreference::stereo, text("stereo"), QStringLiteral("stereo")),
         option(AudioFormatPreference::surround51, text("surround_5_1"), QStringLiteral("surround51")),
         option(AudioFormatPreference::surround71, text("surround_7_1"), QStringLiteral("surround71"))}));

    m_keyboardLayout.setTitle(text("keyboard_layout"));
    bindStreamSetting(&m_keyboardLayout, viewModel, &StreamSettings::keyboardLayout);
    QList<SettingOption<QString>> layouts;
    // The rows keep the order of keyboardLayoutCodes(); they are not sorted by their translated
    // titles.
    for (const QString &code : keyboardLayoutCodes())
        layouts.append(option(code, languageDisplayName(code, displayLocaleTag), code));
    m_keyboardLayout.setGroups(oneGroup(layouts));
    // The layout taken from the desktop's language has its region ("ar-SA", "ja-JP"), which the
    // list above may not hold as such: the row still names it.
    m_keyboardLayout.setUnlistedValueText([displayLocaleTag](const QVariant &value) {
        // "ja-JP" is not in the list, which has only "ja"; with English as the display language it
        // reads "Japanese (Japan)". An empty code gives an empty text and skips the lookup.
        const QString code = value.toString();
        return code.isEmpty() ? QString() : languageDisplayName(code, displayLocaleTag);
    });

    m_gameLanguage.setTitle(text("game_language"));
    m_gameLanguage.setDescription(text("game_language_description"));
    bindStreamSetting(&m_gameLanguage, viewModel, &StreamSettings::gameLanguage);
    // The literal "automatic" is the value stored in the record, so it must not be translated.
    m_gameLanguage.setGroups(gameLanguageGroups(QStringLiteral("automatic"), gameLanguageCodes(), displayLocaleTag));

    m_launchMode.setTitle(text("game_launch_mode"));
    m_launchMode.setDescription(text("game_launch_mode_description"));
    bindStreamSetting(&m_launchMode, viewModel, &StreamSettings::appLaunchMode);
    m_launchMode.setGroups(oneGroup<AppLaunchMode>(
        {option(AppLaunchMode::defaultMode, text("default"), QStringLiteral("default")),
         option(AppLaunchMode::bigPicture, text("launch_mode_big_picture"), QStringLiteral("bigPicture"))}));

    connect(viewModel, &GamesViewModel::streamSettingsChanged, this, &StreamQualitySettings::rebuildDerived);
    connect(viewModel, &GamesViewModel::subscriptionChanged, this, &StreamQualitySettings::rebuildDerived);
    // The signals report only later changes, so the first fill needs a direct call.
    rebuildDerived();
}

// Refills the options that can change and sends changed(). Once the view model is gone it does
// nothing, and the rows keep their last content.
void StreamQualitySettings::rebuildDerived()
{
    if (!m_viewModel)
        return;
    const StreamSettings &settings = m_viewModel->streamSettings();

    const QStringList resolutions = m_viewModel->availableResolutions();
    const std::optional<QString> bestFit = bestFitResolution(resolutions, m_screenSize());
    QList<SettingOption<QString>> resolutionOptions;
    for (const QString &resolution : resolutions) {
        SettingOption<QString> made = option(resolution, resolution, resolution);
        // Without a best fit, as when the screen size is unknown, no row gets the badge.
        if (bestFit && *bestFit == resolution)
            made.badge = localizedString(QStringLiteral("best_fit"));
        resolutionOptions.append(made);
    }
    m_resolution.setGroups(oneGroup(resolutionOptions));

    const QString membership = membershipTierLabel(m_viewModel->subscription());
    QList<SettingOption<int>> rates;
    for (const GFNFrameRateEligibility &eligibility : m_viewModel->frameRateOptions()) {
        const int fps = int(eligibility.framesPerSecond);
        SettingOption<int> made = option(fps, formatPrintf(localizedString(QStringLiteral("frame_rate_option")), {fps}), QString::number(fps));
        // A locked rate stays in the list with its reason. That reason can name the chosen
        // resolution, so the rates must be rebuilt when the resolution changes, not just when the
        // membership does.
        made.unavailability = frameRateUnavailability(eligibility, membership, settings.resolution);
        rates.append(made);
    }
    m_frameRate.setGroups(oneGroup(rates));

    // With AV1 the warning takes the place of the mode's own description. The flag passed with it
    // must go back to false in the other branch, or it would outlast the switch to another codec.
    if (settings.codec == VideoCodec::av1) {
        m_colorMode.setDescription(text("av1_color_path_warning"), true);
    } else {
        // Indexed by the number of the ColorModePreference enumerator: order and length must match
        // the enum, whose values have to run from 0 to 3. A new mode needs its entry here.
        static const char *const descriptions[] = {
            "uses_hdr_only_when_support_is_known_and_the_full_pipeline_qualifies",
            "attempts_hdr_when_the_local_pipeline_supports_it_and_falls_back_safely",
            "uses_10_bit_sdr_where_possible",
            "uses_8_bit_sdr_for_maximum_compatibility",
        };
        m_colorMode.setDescription(text(descriptions[int(settings.colorPreference)]), false);
    }

    SettingOption<ChromaFormat> full = option(ChromaFormat::yuv444, QStringLiteral("4:4:4"), QStringLiteral("4:4:4"));
    // H264 and AV1 lock 4:4:4 but leave it listed with the reason; H265 and the automatic codec
    // leave it open.
    if (settings.codec == VideoCodec::h264 || settings.codec == VideoCodec::av1)
        full.unavailability = SettingUnavailability{text("chroma_sampling_requires_h265"), std::nullopt};
    m_chromaSampling.setGroups(oneGroup<ChromaFormat>(
        {option(ChromaFormat::yuv420, QStringLiteral("4:2:0"), QStringLiteral("4:2:0")), full}));

    // Sent last, so that whoever reacts to it finds the groups and descriptions already rebuilt.
    emit changed();
}

// Without a view model this gives 100000, so the text reads "100 Mbps" and raising is off.
int StreamQualitySettings::bitrate() const
{
    return m_viewModel ? m_viewModel->streamSettings().maxBitrateKbps : highestBitrateKbps;
}

QString StreamQualitySettings::bitrateText() const
{
    // Whole-number division drops the remainder: 17500 kbps shows as "17 Mbps".
    return QString::number(bitrate() / 1000) + QStringLiteral(" Mbps");
}

bool StreamQualitySettings::canLowerBitrate() const
{
    // 15000 is the floor for stepping, not for the record. A stored 10000 cannot be lowered, but
    // raising takes it to 15000.
    return bitrate() > lowestSteppedBitrateKbps;
}

bool StreamQualitySettings::canRaiseBitrate() const
{
    return bitrate() < highestBitrateKbps;
}

void StreamQualitySettings::lowerBitrate()
{
    if (!canLowerBitrate())
        return;
    editStreamSettings(m_viewModel, [](StreamSettings &settings) {
        // Works on the value in the record being edited. 17000 would drop to 12000 and is held at
        // 15000; a stored 120000 drops to 115000 and is then cut to 100000.
        settings.maxBitrateKbps = std::min(std::max(settings.maxBitrateKbps - bitrateStepKbps, lowestSteppedBitrateKbps),
                                           highestBitrateKbps);
    });
}

void StreamQualitySettings::raiseBitrate()
{
    if (!canRaiseBitrate())
        return;
    editStreamSettings(m_viewModel, [](StreamSettings &settings) {
        // The last step may be shorter than 5000: 98000 goes to 100000, not 103000.
        settings.maxBitrateKbps = std::min(settings.maxBitrateKbps + bitrateStepKbps, highestBitrateKbps);
    });
}

bool StreamQualitySettings::lowLatency() const
{
    return m_viewModel && m_viewModel->streamSettings().enableL4S;
}

// Sends no signal itself; the switch is reread when streamSettingsChanged leads to
// rebuildDerived() and changed().
void StreamQualitySettings::setLowLatency(bool on)
{
    editStreamSettings(m_viewModel, [on](StreamSettings &settings) { settings.enableL4S = on; });
}

bool StreamQualitySettings::adaptiveFramePacing() const
{
    return m_viewModel && m_viewModel->streamSettings().adaptiveFramePacing;
}

// Notifies by the same route as setLowLatency().
void StreamQualitySettings::setAdaptiveFramePacing(bool on)
{
    editStreamSettings(m_viewModel, [on](StreamSettings &settings) { settings.adaptiveFramePacing = on; });
}

} // namespace veltrana
