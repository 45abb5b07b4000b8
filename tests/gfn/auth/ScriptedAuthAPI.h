#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPIClient.h"
#include "VeltranaPhone/net/HTTPTransport.h"

#include <QStringList>

#include <deque>
#include <functional>

namespace veltrana::testing {

// A login client whose answers the test scripts per operation, in order. Each answer is a
// function that returns the value or throws; an operation with no answer left fails as a
// network error. When a gate is held for an operation, its calls wait for the gate to open, so
// tests can act while a request is "in flight"; a cancelled token ends the wait.
class ScriptedAuthAPI final : public NVIDIAAuthAPIClient
{
public:
    template <typename T>
    using Answers = std::deque<std::function<T()>>;

    Answers<QList<LoginProvider>> discover;
    Answers<AuthTokens> refresh;
    Answers<ClientTokenGrant> clientToken;
    Answers<AuthTokens> clientTokenGrant;
    Answers<DeviceFlowResponse> deviceFlow;
    Answers<AuthTokens> poll;
    Answers<AuthUser> userInfo;

    // Calls as "operation(argument)" in the order they were made.
    QStringList calls;
    // Operation name → the gate its next calls wait on.
    QHash<QString, AsyncResult<void>> gates;

    QCoro::Task<QList<LoginProvider>> discoverProviders(CancellationToken token = {}) override
    {
        co_return co_await answer(QStringLiteral("discoverProviders"), QString(), discover, token);
    }
    QCoro::Task<AuthTokens> refreshTokens(QString refreshToken, CancellationToken token = {}) override
    {
        co_return co_await answer(QStringLiteral("refreshTokens"), refreshToken, refresh, token);
    }
    QCoro::Task<ClientTokenGrant> fetchClientToken(QString bearerToken, CancellationToken token = {}) override
    {
        co_return co_await answer(QStringLiteral("fetchClientToken"), bearerToken, clientToken, token);
    }
    QCoro::Task<AuthTokens> refreshWithClientToken(QString token_, QString subject, CancellationToken token = {}) override
    {
        co_return co_await answer(QStringLiteral("refreshWithClientToken"), token_ + QLatin1Char(',') + subject,
                                  clientTokenGrant, token);
    }
    QCoro::Task<DeviceFlowResponse> startDeviceFlow(std::optional<QString> idpId, CancellationToken token = {}) override
    {
        co_return co_await answer(QStringLiteral("startDeviceFlow"), idpId.value_or(QStringLiteral("-")), deviceFlow,
                                  token);
    }
    QCoro::Task<AuthTokens> pollDeviceFlow(QString deviceCode, qint64, qint64, CancellationToken token = {}) override
    {
        co_return co_await answer(QStringLiteral("pollDeviceFlow"), deviceCode, poll, token);
    }
    QCoro::Task<AuthUser> fetchUserInfo(AuthTokens tokens, CancellationToken token = {}) override
    {
        co_return co_await answer(QStringLiteral("fetchUserInfo"), tokens.accessToken, userInfo, token);
    }

    [[nodiscard]] qsizetype count(const QString &operation) const
    {
        qsizetype n = 0;
        for (const QString &call : calls)
            n += call.startsWith(operation + QLatin1Char('(')) ? 1 : 0;
        return n;
    }

private:
    template <typename T>
    QCoro::Task<T> answer(QString operation, QString argument, Answers<T> &answers, CancellationToken token)
    {
        calls << operation + QLatin1Char('(') + argument + QLatin1Char(')');
        if (gates.contains(operation)) {
            const AsyncResult<void> gate = gates.value(operation);
            co_await gate.wait(token);
        }
        token.throwIfCancelled();
        if (answers.empty())
            throw NetworkError(NetworkError::Kind::cannotConnectToHost, QNetworkReply::ConnectionRefusedError);
        auto next = std::move(answers.front());
        answers.pop_front();
        co_return next();
    }
};

template <typename T>
std::function<T()> value(T result)
{
    return [result] { return result; };
}

template <typename T, typename E>
std::function<T()> failure(E error)
{
    return [error]() -> T { throw error; };
}

} // namespace veltrana::testing
