#pragma once

#include <QString>

namespace veltrana::testing {

// Makes removing `path` (a folder made here, with one file inside) fail even for root, so the
// "could not remove" paths can be shown; undone when it goes out of scope.
class UndeletableFolder
{
public:
    explicit UndeletableFolder(const QString &path);
    ~UndeletableFolder();
    UndeletableFolder(const UndeletableFolder &) = delete;
    UndeletableFolder &operator=(const UndeletableFolder &) = delete;

    [[nodiscard]] bool isStuck() const { return m_stuck; }

private:
    QString m_path;
    QString m_inner;
    bool m_immutable = false;
    bool m_stuck = false;
};

} // namespace veltrana::testing
