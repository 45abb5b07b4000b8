#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace veltrana {

// A part built without a hook the app's composition must give it. It is a wiring slip, not a
// failure at run time: no handler takes it for one of the program's errors, so it ends the start
// with the hooks' names instead of leaving a button that does nothing.
class MissingHookError final : public std::logic_error
{
public:
    explicit MissingHookError(QStringList hooks);

    // "Owner::hook" for each hook left empty.
    [[nodiscard]] const QStringList &hooks() const noexcept { return m_hooks; }

private:
    QStringList m_hooks;
};

// The hooks a part requires, as the part lists them, and which of them are empty. Each Parts,
// Dependencies or Seams record with required hooks has `requiredHooks()`; its owner calls
// `check()` where it is built, in every build, and the wiring test reads `missing()`.
class RequiredHooks
{
public:
    explicit RequiredHooks(QString owner) : m_owner(std::move(owner)) {}

    // `hook` is anything that tests as set: a function, a pointer, a shared pointer.
    template <typename Hook>
    RequiredHooks &operator()(const char *name, const Hook &hook)
    {
        if (!static_cast<bool>(hook))
            m_missing.append(m_owner + QStringLiteral("::") + QLatin1String(name));
        return *this;
    }

    // The hooks a nested record requires, named under it.
    RequiredHooks &include(const RequiredHooks &nested)
    {
        m_missing += nested.missing();
        return *this;
    }

    [[nodiscard]] const QStringList &missing() const noexcept { return m_missing; }
    [[nodiscard]] bool isComplete() const noexcept { return m_missing.isEmpty(); }
    // Throws MissingHookError naming every hook that is empty.
    void check() const;

private:
    QString m_owner;
    QStringList m_missing;
};

} // namespace veltrana
