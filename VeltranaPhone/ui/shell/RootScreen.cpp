#include "VeltranaPhone/ui/shell/RootScreen.h"

#include <QLocale>

namespace veltrana {

bool isRestoringApplicationState(const RootState &state)
{
    if (state.providerStartupPhase != CloudGamingProviderStartupPhase::ready)
        return true;
    if (!state.hasRestoredApplicationState)
        return true;
    if (!state.selectedProvider)
        return false;
    if (*state.selectedProvider == CloudGamingProvider::xboxCloudGaming)
        return !state.xboxStartupReady;
    return !state.gfnStartupReady;
}

RootScreen chooseRootScreen(const RootState &state)
{
    if (isRestoringApplicationState(state))
        return RootScreen::restoration;
    // Only GFN has screens of its own; the redirect brings any other choice back to it.
    if (state.selectedProvider != CloudGamingProvider::riRodavNow)
        return RootScreen::redirect;
    return state.hasGFNSession ? RootScreen::mainTabs : RootScreen::signIn;
}

bool prefersRightToLeft(const QStringList &preferredLanguages)
{
    QString first = preferredLanguages.isEmpty() ? QStringLiteral("en") : preferredLanguages.first();
    first.replace(QLatin1Char('_'), QLatin1Char('-'));
    const QLocale locale(first);
    // QLocale falls back to "C" for text it cannot read: that has no language code.
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return false;
    const QString code = QLocale::languageToCode(locale.language()).toLower();
    return code == QLatin1String("ar") || code == QLatin1String("he");
}

} // namespace veltrana
