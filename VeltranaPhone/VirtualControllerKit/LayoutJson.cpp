/*
 * Converts controller layouts and gyro settings to and from JSON objects. Decoding works down from
 * the layout to its elements and their members, passing the path along so that an error names the
 * member at fault. The first error ends decoding with an exception, and no partly filled layout is
 * returned. Numbers are taken without range checks, since ControlElement::frame() limits what is
 * shown. Keys and raw names form the stored format, so the encoders and decoders must change
 * together.
 */
#include "VeltranaPhone/VirtualControllerKit/LayoutJson.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace veltrana::layoutjson {

namespace {

// The text is checked against the plain 8-4-4-4-12 form first, because QUuid::fromString also
// takes braces and answers malformed text with a null id instead of an error.
QUuid readUuid(const QJsonObject &object, QStringView key, const QString &parent)
{
    const QString text = json::requireString(object, key, parent);
    static const QRegularExpression canonical(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!canonical.match(text).hasMatch())
        throw JSONDecodeError(json::memberPath(parent, key), QStringLiteral("not a UUID"));
    return QUuid::fromString(text);
}

// Expects [x, y]. Values outside 0 to 1 are accepted as they are.
QPointF readPoint(const QJsonObject &object, QStringView key, const QString &parent)
{
    const QJsonArray array = json::requireArray(object, key, parent);
    const QString path = json::memberPath(parent, key);
    if (array.size() != 2)
        throw JSONDecodeError(path, QStringLiteral("expected two numbers"));
    for (qsizetype i = 0; i < 2; ++i) {
        if (!array.at(i).isDouble())
            throw JSONDecodeError(json::elementPath(path, i), QStringLiteral("expected a number"));
    }
    return {array.at(0).toDouble(), array.at(1).toDouble()};
}

// Reads the value a case carries, held under "_0": for {"button": {"_0": "a"}} the result is "a".
QString caseValue(const QJsonObject &kind, QStringView key, const QString &path)
{
    const QJsonObject holder = json::requireObject(kind, key, path);
    return json::requireString(holder, u"_0", json::memberPath(path, key));
}

// The key present in the object names the case, and its value holds the button or side.
ControlKind readKind(const QJsonObject &object, const QString &parent)
{
    const QJsonObject kind = json::requireObject(object, u"kind", parent);
    const QString path = json::memberPath(parent, u"kind");
    int cases = 0;
    for (const char *name : {"button", "trigger", "stick", "dpad"}) {
        if (kind.contains(QLatin1StringView(name)))
            ++cases;
    }
    // An empty object counts 0 and one with both "button" and "dpad" counts 2, and both are
    // refused. Keys outside the four names are not counted, so they do no harm beside a valid one.
    if (cases != 1)
        throw JSONDecodeError(path, QString::fromLatin1(invalidKindKeys));

    if (kind.contains(QLatin1StringView("button"))) {
        const QString raw = caseValue(kind, u"button", path);
        if (const auto id = buttonIDFromRaw(raw))
            return ControlKind::button(*id);
        throw JSONDecodeError(path + QStringLiteral(".button._0"), QStringLiteral("unknown button \"%1\"").arg(raw));
    }
    // Triggers and sticks both carry a side, so one loop reads them and the flag picks which kind
    // to build.
    for (const auto &[key, isStick] : {std::pair{u"trigger", false}, std::pair{u"stick", true}}) {
        if (!kind.contains(key))
            continue;
        const QString raw = caseValue(kind, key, path);
        const auto side = sideFromRaw(raw);
        if (!side)
            throw JSONDecodeError(json::memberPath(json::memberPath(path, key), u"_0"),
                                  QStringLiteral("unknown side \"%1\"").arg(raw));
        return isStick ? ControlKind::stick(*side) : ControlKind::trigger(*side);
    }
    (void)json::requireObject(kind, u"dpad", path); // its content is ignored
    // The count above leaves the d-pad as the one case still possible here.
    return ControlKind::dpad();
}

ControlElement readElement(const QJsonObject &object, const QString &path)
{
    ControlElement element;
    element.id = readUuid(object, u"id", path);
    element.kind = readKind(object, path);
    element.center = readPoint(object, u"center", path);
    // The scale is not limited to the 0.5 to 2.5 that scaleElement keeps.
    element.scale = json::requireDouble(object, u"scale", path);
    return element;
}

// Writes the shape readKind expects, with exactly one case key.
QJsonObject writeKind(ControlKind kind)
{
    const auto holding = [](const QString &raw) { return QJsonObject{{QStringLiteral("_0"), raw}}; };
    switch (kind.kindCase()) {
    case ControlKind::Case::button:
        return {{QStringLiteral("button"), holding(rawValue(kind.buttonID()))}};
    case ControlKind::Case::trigger:
        return {{QStringLiteral("trigger"), holding(rawValue(kind.side()))}};
    case ControlKind::Case::stick:
        return {{QStringLiteral("stick"), holding(rawValue(kind.side()))}};
    case ControlKind::Case::dpad:
        break;
    }
    // The d-pad carries no value but still gets an empty object, because the reader requires an
    // object under the key.
    return {{QStringLiteral("dpad"), QJsonObject{}}};
}

} // namespace

// The path is put in front of member names in errors. An unknown mode or activation is an error
// and does not fall back to a default.
GyroSettings decodeGyroSettings(const QJsonObject &object, const QString &path)
{
    GyroSettings settings;
    const QString mode = json::requireString(object, u"mode", path);
    const auto parsedMode = gyroOutputModeFromRaw(mode);
    if (!parsedMode)
        throw JSONDecodeError(json::memberPath(path, u"mode"), QStringLiteral("unknown mode \"%1\"").arg(mode));
    settings.mode = *parsedMode;
    const QString activation = json::requireString(object, u"activation", path);
    const auto parsedActivation = gyroActivationFromRaw(activation);
    if (!parsedActivation)
        throw JSONDecodeError(json::memberPath(path, u"activation"),
                              QStringLiteral("unknown activation \"%1\"").arg(activation));
    settings.activation = *parsedActivation;
    settings.sensitivity = json::requireDouble(object, u"sensitivity", path);
    settings.invertHorizontal = json::requireBool(object, u"invertHorizontal", path);
    settings.invertVertical = json::requireBool(object, u"invertVertical", path);
    return settings;
}

// These keys must match the ones decodeGyroSettings reads.
QJsonObject encodeGyroSettings(const GyroSettings &settings)
{
    return {
        {QStringLiteral("activation"), rawValue(settings.activation)},
        {QStringLiteral("invertHorizontal"), settings.invertHorizontal},
        {QStringLiteral("invertVertical"), settings.invertVertical},
        {QStringLiteral("mode"), rawValue(settings.mode)},
        {QStringLiteral("sensitivity"), settings.sensitivity},
    };
}

ControllerLayout decodeLayout(const QJsonObject &object)
{
    ControllerLayout layout;
    layout.name = json::requireString(object, u"name");
    const QJsonArray elements = json::requireArray(object, u"elements");
    // Array order becomes element order, which also settles ties in hit testing.
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const QString path = json::elementPath(QStringLiteral("elements"), i);
        // Without this test, toObject() would give an empty object for a wrong type, and the error
        // would blame a member of the element instead.
        if (!elements.at(i).isObject())
            throw JSONDecodeError(path, QStringLiteral("expected an object"));
        layout.elements.push_back(readElement(elements.at(i).toObject(), path));
    }
    layout.opacity = json::requireDouble(object, u"opacity");
    layout.floatingSticks = json::requireBool(object, u"floatingSticks");
    // Without this member gyroSettings stays empty, and gyro() then answers with the defaults.
    if (const auto gyro = json::optionalObject(object, u"gyroSettings"))
        layout.gyroSettings = decodeGyroSettings(*gyro, QStringLiteral("gyroSettings"));
    return layout;
}

// Element order is kept, so decoding gives the controls back in the same order.
QJsonObject encodeLayout(const ControllerLayout &layout)
{
    QJsonArray elements;
    for (const auto &element : layout.elements) {
        // The id is written without braces because readUuid refuses them.
        elements.append(QJsonObject{
            {QStringLiteral("center"), QJsonArray{element.center.x(), element.center.y()}},
            {QStringLiteral("id"), element.id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("kind"), writeKind(element.kind)},
            {QStringLiteral("scale"), element.scale},
        });
    }
    QJsonObject object{
        {QStringLiteral("elements"), elements},
        {QStringLiteral("floatingSticks"), layout.floatingSticks},
        {QStringLiteral("name"), layout.name},
        {QStringLiteral("opacity"), layout.opacity},
    };
    // The key is left out when nothing is stored, so a layout without gyro settings does not come
    // back as one holding explicit defaults.
    if (layout.gyroSettings)
        object.insert(QStringLiteral("gyroSettings"), encodeGyroSettings(*layout.gyroSettings));
    return object;
}

} // namespace veltrana::layoutjson
