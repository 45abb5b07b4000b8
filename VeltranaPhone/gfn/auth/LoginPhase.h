#pragma once

#include <QString>

namespace veltrana {

// What the sign-in screen shows.
struct LoginPhase
{
    enum class Kind {
        idle, // no sign-in under way, or it ended normally or was cancelled
        showingPIN, // the user is to enter `code` at `url`
        exchangingTokens, // the device was authorised; tokens and profile are being fetched
        failed, // the sign-in stopped; `message` is the error's text
    };

    Kind kind = Kind::idle;
    QString code;
    QString url; // the verification address without its scheme
    QString urlComplete;
    QString message;

    [[nodiscard]] static LoginPhase idle() { return {}; }
    [[nodiscard]] static LoginPhase showingPIN(QString code, QString url, QString urlComplete)
    {
        return LoginPhase{Kind::showingPIN, std::move(code), std::move(url), std::move(urlComplete), {}};
    }
    [[nodiscard]] static LoginPhase exchangingTokens() { return LoginPhase{Kind::exchangingTokens, {}, {}, {}, {}}; }
    [[nodiscard]] static LoginPhase failed(QString message) { return LoginPhase{Kind::failed, {}, {}, {}, std::move(message)}; }

    bool operator==(const LoginPhase &) const = default;
};

// Progress of the start-up restore; once ready it stays ready.
enum class AuthStartupPhase {
    pending,
    restoringSession,
    ready,
};

} // namespace veltrana
