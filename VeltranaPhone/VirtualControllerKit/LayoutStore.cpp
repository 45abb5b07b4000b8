/*
 * Maps layout names to percent-encoded file names and moves layouts between those files and
 * memory. Loading, saving and removing all get their path from filePath, which throws for a name
 * that cannot be encoded, while list goes the other way and turns file names back into names. The
 * two mappings have to agree: list drops an entry whose decoded name encodes to a different file.
 * One size limit serves both list and load. The only state is the folder path.
 */
#include "VeltranaPhone/VirtualControllerKit/LayoutStore.h"

#include "VeltranaPhone/VirtualControllerKit/LayoutJson.h"
#include "VeltranaPhone/VirtualControllerKit/NameOrder.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/core/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>

namespace veltrana {

namespace {

const QString extension = QStringLiteral(".json");

// Layouts are a few kilobytes; anything far larger in their place is not one of ours.
constexpr qint64 maxLayoutFileBytes = 4 * 1024 * 1024;

// Takes a whole code point, so letters outside the basic plane are judged as one character. Marks
// stay plain so that an accent stored as a separate combining character is kept beside its letter.
bool keepsPlain(char32_t c) { return QChar::isLetterOrNumber(c) || QChar::isMark(c); }

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    // Lower-case digits decode too, but encodedFileName writes upper-case ones, so list leaves out
    // "a%2fb.json": its name "a/b" encodes to "a%2Fb".
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

} // namespace

std::optional<QString> LayoutStore::encodedFileName(const QString &name)
{
    // An empty name would otherwise become the bare extension, an entry that list skips.
    if (name.isEmpty())
        return std::nullopt;
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name.at(i).unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            // Both halves are joined first so that the character is classified and encoded as one:
            // U+1F3AE becomes "%F0%9F%8E%AE".
            c = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
            units = 2;
        } else if (QChar::isSurrogate(c)) {
            // Not a character: no byte form to encode, and the raw name could hold a "/".
            return std::nullopt;
        }
        const QString character = name.mid(i, units);
        if (keepsPlain(c)) {
            out += character;
        } else {
            // The cast through uchar keeps bytes from 0x80 up from being sign-extended into eight
            // hex digits. Separators and dots are escaped here as well ("/" gives "%2F", "." gives
            // "%2E"), so a name cannot lead out of the folder.
            for (const char byte : character.toUtf8())
                out += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper();
        }
        i += units - 1;
    }
    return out;
}

std::optional<QString> LayoutStore::decodedName(const QString &encoded)
{
    // Bytes are gathered for the whole name before decoding, because one character can span
    // several escapes: "%C3%A9" is a single "é".
    QByteArray bytes;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded.at(i) != QLatin1Char('%')) {
            // A surrogate pair has to be converted in one piece, as neither half has a UTF-8 form
            // alone.
            bytes += encoded.mid(i, encoded.at(i).isHighSurrogate() ? 2 : 1).toUtf8();
            if (encoded.at(i).isHighSurrogate())
                ++i;
            continue;
        }
        // Both digits must lie inside the string: in "a%2" the sign is at 1 and 1 + 2 reaches the
        // size 3, so there is no name.
        if (i + 2 >= encoded.size())
            return std::nullopt;
        const int high = hexValue(encoded.at(i + 1));
        const int low = hexValue(encoded.at(i + 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Storing the result as a QString is what runs the conversion, so it must come before hasError
    // is asked. Escapes can spell bytes that are not UTF-8, such as "%FF".
    QString name = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return name;
}

QString LayoutStore::filePath(const QString &name) const
{
    const auto encoded = encodedFileName(name);
    if (!encoded)
        throw LayoutStoreError(LayoutStoreError::Kind::fileSystem,
                               QStringLiteral("A layout named \"%1\" has no file name.").arg(name));
    // The extension is added after encoding, so its dot stays plain while a dot in the name does
    // not: "v1.2" is stored as "v1%2E2.json".
    return QDir(m_directory).filePath(*encoded + extension);
}

QStringList LayoutStore::list() const
{
    const QDir dir(m_directory);
    if (!dir.exists())
        return {};
    QStringList names;
    const auto entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // The extension is compared exactly: "Backup.JSON" is not a layout.
        if (!entry.endsWith(extension, Qt::CaseSensitive) || entry.size() == extension.size())
            continue;
        const auto name = decodedName(entry.chopped(extension.size()));
        if (!name)
            continue;
        // Offered only when loading the name finds this very file (a name spelt another way,
        // such as "a b.json", maps to another file) and the file can be read: a folder, a FIFO,
        // a file without read access or one far too large would only fail when picked.
        if (encodedFileName(*name).value_or(QString()) + extension != entry
            || storedFileState(dir.filePath(entry), maxLayoutFileBytes) != StoredFileState::usable)
            continue;
        names.append(*name);
    }
    sortNamesForDisplay(names);
    return names;
}

ControllerLayout LayoutStore::load(const QString &name) const
{
    const QString path = filePath(name);
    const auto bytes = readRegularFile(path, maxLayoutFileBytes);
    if (!bytes) {
        // The state is asked only after the read has failed, and only to choose the message; the
        // read itself decides the outcome.
        const bool missing = storedFileState(path, maxLayoutFileBytes) == StoredFileState::missing;
        throw LayoutStoreError(LayoutStoreError::Kind::fileSystem,
                               missing ? QStringLiteral("The layout file \"%1\" does not exist.").arg(path)
                                       : QStringLiteral("The layout file \"%1\" could not be read.").arg(path));
    }
    return layoutjson::decodeLayout(json::parseObject(*bytes, QStringLiteral("layout")));
}

void LayoutStore::save(const ControllerLayout &layout) const
{
    // Comes first so that a name without a file name throws before a folder is created.
    const QString path = filePath(layout.name);
    if (!QDir().mkpath(m_directory))
        throw LayoutStoreError(LayoutStoreError::Kind::fileSystem,
                               QStringLiteral("The folder \"%1\" could not be created.").arg(m_directory));
    const QJsonObject object = layoutjson::encodeLayout(layout);
    // Qt would write a NaN or an infinity as null, which reads back as a type error: refuse it here.
    if (!json::writeJson(object))
        throw LayoutStoreError(LayoutStoreError::Kind::encoding,
                               QStringLiteral("The layout \"%1\" holds a number JSON cannot store.").arg(layout.name));
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);

    QSaveFile file(path);
    // The data goes to a temporary file that commit renames over the old one, so a short write or
    // a failed commit must end here without replacing anything.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        // Copied before the cancel so that the message describes the step that failed.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw LayoutStoreError(LayoutStoreError::Kind::fileSystem,
                               QStringLiteral("The layout file \"%1\" could not be written: %2").arg(path, reason));
    }
}

void LayoutStore::remove(const QString &name) const
{
    const QString path = filePath(name);
    QFile file(path);
    if (!file.exists())
        throw LayoutStoreError(LayoutStoreError::Kind::fileSystem,
                               QStringLiteral("The layout file \"%1\" does not exist.").arg(path));
    // Also catches a file that disappears after the check above.
    if (!file.remove())
        throw LayoutStoreError(LayoutStoreError::Kind::fileSystem,
                               QStringLiteral("The layout file \"%1\" could not be removed: %2").arg(path, file.errorString()));
}

} // namespace veltrana
