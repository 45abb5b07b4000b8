/*
 * Pins down the stored JSON form of a controller layout in both directions. Decoding is strict
 * about what it knows: a missing key, wrong type or unknown value rejects the whole layout with a
 * JSONDecodeError whose path points at the culprit, while unknown extra keys are skipped and
 * numbers are taken as they stand. Most tests start from one valid text, parse it, change a single
 * thing and decode the result. Encoding is checked by decoding its output again and comparing
 * whole layouts.
 */
#include "VeltranaPhone/VirtualControllerKit/LayoutJson.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"

#include <gtest/gtest.h>

using namespace veltrana;

namespace {

// The oddities are deliberate, so keep them when editing: unknown keys at several levels, ids in
// both upper and lower case, a scale of 10 and a sensitivity of 9 that must arrive unclamped. The
// error tests address the first element, so it has to stay a button with a complete set of keys.
const char *const validLayout = R"({
  "name": "Race Setup",
  "opacity": 0.6,
  "floatingSticks": true,
  "extra": [1, 2, 3],
  "elements": [
    {"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "kind": {"button": {"_0": "leftShoulder"}},
     "center": [0.25, 0.75], "scale": 1.5, "note": "ignored"},
    {"id": "6f9619ff-8b86-d011-b42d-00c04fc964f0", "kind": {"stick": {"_0": "right"}}, "center": [1, 0], "scale": 10},
    {"id": "00000000-0000-0000-0000-000000000001", "kind": {"dpad": {"anything": true}, "other": 1}, "center": [0.5, 0.5], "scale": 1},
    {"id": "00000000-0000-0000-0000-000000000002", "kind": {"trigger": {"_0": "left"}}, "center": [0.1, 0.1], "scale": 0.5}
  ],
  "gyroSettings": {"mode": "rightStick", "activation": "whileTouchingRightStick", "sensitivity": 9,
                   "invertHorizontal": true, "invertVertical": false}
})";

QJsonObject parsed(const char *text) { return json::parseObject(QByteArray(text), QStringLiteral("test")); }

// The valid layout with one change made to its JSON object.
template <typename Change>
QJsonObject validWith(Change &&change)
{
    // The text is parsed afresh on each call, so a change made for one case cannot leak into the
    // next.
    QJsonObject object = parsed(validLayout);
    change(object);
    return object;
}

void setFirstElement(QJsonObject &layout, const std::function<void(QJsonObject &)> &change)
{
    // Qt's JSON classes are values: toArray and toObject return copies, and changing them leaves
    // the layout untouched. Each level therefore has to be written back, the element into the
    // array and then the array into the layout.
    QJsonArray elements = layout.value(QStringLiteral("elements")).toArray();
    QJsonObject first = elements.at(0).toObject();
    change(first);
    elements.replace(0, first);
    layout.insert(QStringLiteral("elements"), elements);
}

void setGyro(QJsonObject &layout, const std::function<void(QJsonObject &)> &change)
{
    QJsonObject gyro = layout.value(QStringLiteral("gyroSettings")).toObject();
    change(gyro);
    layout.insert(QStringLiteral("gyroSettings"), gyro);
}

} // namespace

TEST(LayoutJson, ReadsEveryFieldAsStoredWithoutClampingAndIgnoresUnknownKeys)
{
    const ControllerLayout layout = layoutjson::decodeLayout(parsed(validLayout));
    EXPECT_EQ(layout.name, QStringLiteral("Race Setup"));
    EXPECT_EQ(layout.opacity, 0.6);
    EXPECT_TRUE(layout.floatingSticks);
    // An assertion rather than an expectation, because the lines below index up to element 3 and
    // would read past the end of a shorter list.
    ASSERT_EQ(layout.elements.size(), 4u);
    // The text holds this id in upper case; both spellings parse to the same QUuid.
    EXPECT_EQ(layout.elements[0].id, QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff")));
    EXPECT_EQ(layout.elements[0].kind, ControlKind::button(ButtonID::leftShoulder));
    EXPECT_EQ(layout.elements[0].center, QPointF(0.25, 0.75));
    EXPECT_EQ(layout.elements[0].scale, 1.5);
    EXPECT_EQ(layout.elements[1].kind, ControlKind::stick(Side::right));
    EXPECT_EQ(layout.elements[1].scale, 10);
    // A dpad takes no argument, so whatever its object contains is skipped, as is the unknown key
    // beside it.
    EXPECT_EQ(layout.elements[2].kind, ControlKind::dpad());
    EXPECT_EQ(layout.elements[3].kind, ControlKind::trigger(Side::left));
    ASSERT_TRUE(layout.gyroSettings);
    EXPECT_EQ(layout.gyroSettings->mode, GyroOutputMode::rightStick);
    EXPECT_EQ(layout.gyroSettings->activation, GyroActivation::whileTouchingRightStick);
    EXPECT_EQ(layout.gyroSettings->sensitivity, 9);
    EXPECT_TRUE(layout.gyroSettings->invertHorizontal);
    EXPECT_FALSE(layout.gyroSettings->invertVertical);
}

TEST(LayoutJson, RoundTripsEveryKindAndGyroSettingsOrTheirAbsence)
{
    ControllerLayout layout = ControllerLayout::defaultLayout({1024, 768});
    for (const ControlKind &kind : ControlKind::allCases())
        layout.addElement(kind);
    // A negative coordinate and a fraction with no finite binary form show that encoding neither
    // clamps nor rounds.
    layout.elements.back().center = QPointF(-0.125, 1.0 / 3);
    EXPECT_EQ(layoutjson::decodeLayout(layoutjson::encodeLayout(layout)), layout);
    // No gyro settings means the key is left out altogether, not written as null, although null is
    // accepted on reading.
    EXPECT_FALSE(layoutjson::encodeLayout(layout).contains(QStringLiteral("gyroSettings")));

    for (GyroOutputMode mode : {GyroOutputMode::off, GyroOutputMode::mouse, GyroOutputMode::rightStick}) {
        for (GyroActivation activation :
             {GyroActivation::always, GyroActivation::whileAiming, GyroActivation::whileTouchingRightStick}) {
            layout.setGyro({mode, activation, 0.25, true, true});
            EXPECT_EQ(layoutjson::decodeLayout(layoutjson::encodeLayout(layout)), layout);
        }
    }

    // Ids are written in canonical upper-case form; a missing or null "gyroSettings" reads as none.
    const QJsonObject written = layoutjson::encodeLayout(layout);
    const QString id = written.value(QStringLiteral("elements")).toArray().at(0).toObject().value(QStringLiteral("id")).toString();
    EXPECT_EQ(id, layout.elements[0].id.toString(QUuid::WithoutBraces).toUpper());
    const auto withNull = validWith([](QJsonObject &o) { o.insert(QStringLiteral("gyroSettings"), QJsonValue::Null); });
    EXPECT_FALSE(layoutjson::decodeLayout(withNull).gyroSettings);
    const auto without = validWith([](QJsonObject &o) { o.remove(QStringLiteral("gyroSettings")); });
    EXPECT_FALSE(layoutjson::decodeLayout(without).gyroSettings);
    // Reading a layout without the key and writing it again must not fill in default settings.
    EXPECT_FALSE(layoutjson::encodeLayout(layoutjson::decodeLayout(without)).contains(QStringLiteral("gyroSettings")));
}

TEST(LayoutJson, FailsTheWholeLayoutOnAnyMissingKeyWrongTypeOrUnknownValue)
{
    struct Case
    {
        const char *what;
        QJsonObject object;
        const char *path;
    };
    // Builds a change that drops one key and works on a layout, an element or the gyro object
    // alike. The returned lambda keeps only the pointer, which is fine for the string literals
    // passed here but would dangle for a temporary string.
    const auto remove = [](const char *key) { return [key](QJsonObject &o) { o.remove(QLatin1StringView(key)); }; };
    // Each case breaks one thing in an otherwise valid layout, so the reported path can only come
    // from that. The path goes as deep as the fault: a centre with one number blames
    // "elements[0].center", while text in its first slot blames "elements[0].center[0]". Nothing
    // is converted, so 1 is not true and "0.5" is not a number. The id in braces needs its own
    // check because QUuid::fromString accepts that form.
    const Case cases[] = {
        {"no name", validWith(remove("name")), "name"},
        {"no elements", validWith(remove("elements")), "elements"},
        {"no opacity", validWith(remove("opacity")), "opacity"},
        {"no floatingSticks", validWith(remove("floatingSticks")), "floatingSticks"},
        {"opacity as text", validWith([](QJsonObject &o) { o.insert(QStringLiteral("opacity"), QStringLiteral("0.5")); }), "opacity"},
        {"floatingSticks as number", validWith([](QJsonObject &o) { o.insert(QStringLiteral("floatingSticks"), 1); }), "floatingSticks"},
        {"elements as object", validWith([](QJsonObject &o) { o.insert(QStringLiteral("elements"), QJsonObject{}); }), "elements"},
        {"element not an object", validWith([](QJsonObject &o) { o.insert(QStringLiteral("elements"), QJsonArray{1}); }), "elements[0]"},
        {"no id", validWith([&](QJsonObject &o) { setFirstElement(o, remove("id")); }), "elements[0].id"},
        {"id not a UUID", validWith([](QJsonObject &o) { setFirstElement(o, [](QJsonObject &e) { e.insert(QStringLiteral("id"), QStringLiteral("button-1")); }); }), "elements[0].id"},
        {"id in braces", validWith([](QJsonObject &o) { setFirstElement(o, [](QJsonObject &e) { e.insert(QStringLiteral("id"), QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")); }); }), "elements[0].id"},
        {"no scale", validWith([&](QJsonObject &o) { setFirstElement(o, remove("scale")); }), "elements[0].scale"},
        {"centre of one number", validWith([](QJsonObject &o) { setFirstElement(o, [](QJsonObject &e) { e.insert(QStringLiteral("center"), QJsonArray{0.5}); }); }), "elements[0].center"},
        {"centre of text", validWith([](QJsonObject &o) { setFirstElement(o, [](QJsonObject &e) { e.insert(QStringLiteral("center"), QJsonArray{QStringLiteral("0.5"), 0.5}); }); }), "elements[0].center[0]"},
        {"unknown button", validWith([](QJsonObject &o) { setFirstElement(o, [](QJsonObject &e) { e.insert(QStringLiteral("kind"), QJsonObject{{QStringLiteral("button"), QJsonObject{{QStringLiteral("_0"), QStringLiteral("paddle")}}}}); }); }), "elements[0].kind.button._0"},
        {"unknown side", validWith([](QJsonObject &o) { setFirstElement(o, [](QJsonObject &e) { e.insert(QStringLiteral("kind"), QJsonObject{{QStringLiteral("trigger"), QJsonObject{{QStringLiteral("_0"), QStringLiteral("middle")}}}}); }); }), "elements[0].kind.trigger._0"},
        {"stick without _0", validWith([](QJsonObject &o) { setFirstElement(o, [](QJsonObject &e) { e.insert(QStringLiteral("kind"), QJsonObject{{QStringLiteral("stick"), QJsonObject{}}}); }); }), "elements[0].kind.stick._0"},
        {"dpad not an object", validWith([](QJsonObject &o) { setFirstElement(o, [](QJsonObject &e) { e.insert(QStringLiteral("kind"), QJsonObject{{QStringLiteral("dpad"), true}}); }); }), "elements[0].kind.dpad"},
        {"gyro without invertVertical", validWith([&](QJsonObject &o) { setGyro(o, remove("invertVertical")); }), "gyroSettings.invertVertical"},
        {"unknown gyro mode", validWith([](QJsonObject &o) { setGyro(o, [](QJsonObject &g) { g.insert(QStringLiteral("mode"), QStringLiteral("touchpad")); }); }), "gyroSettings.mode"},
        {"unknown activation", validWith([](QJsonObject &o) { setGyro(o, [](QJsonObject &g) { g.insert(QStringLiteral("activation"), QStringLiteral("never")); }); }), "gyroSettings.activation"},
        {"gyro as text", validWith([](QJsonObject &o) { o.insert(QStringLiteral("gyroSettings"), QStringLiteral("off")); }), "gyroSettings"},
    };
    for (const Case &c : cases) {
        // EXPECT_THROW would only prove the type, and the path matters here. An exception of
        // another type escapes and fails the test; a layout that decodes is recorded as a failure
        // and the loop moves on to the next case.
        try {
            (void)layoutjson::decodeLayout(c.object);
            ADD_FAILURE() << c.what << " decoded";
        } catch (const JSONDecodeError &error) {
            EXPECT_EQ(error.path(), QString::fromLatin1(c.path)) << c.what;
        }
    }
}

TEST(LayoutJson, AKindMustNameExactlyOneCase)
{
    const auto withKind = [](QJsonObject kind) {
        return validWith([kind](QJsonObject &o) { setFirstElement(o, [kind](QJsonObject &e) { e.insert(QStringLiteral("kind"), kind); }); });
    };
    const QJsonObject button{{QStringLiteral("_0"), QStringLiteral("a")}};
    const QJsonObject both{{QStringLiteral("button"), button}, {QStringLiteral("stick"), QJsonObject{{QStringLiteral("_0"), QStringLiteral("left")}}}};
    const QJsonObject onlyUnknown{{QStringLiteral("paddle"), button}};
    // Only known case names count toward the one that is required. The first object has two, the
    // empty one has none, and "paddle" counts as none even with a well-formed argument, so all
    // three fail with the same reason.
    for (const QJsonObject &kind : {both, QJsonObject{}, onlyUnknown}) {
        try {
            (void)layoutjson::decodeLayout(withKind(kind));
            ADD_FAILURE() << "decoded " << QJsonDocument(kind).toJson().toStdString();
        } catch (const JSONDecodeError &error) {
            EXPECT_EQ(error.reason(), QStringLiteral("Invalid number of keys found, expected one."));
            // The count is checked before any argument is read, so the path ends at "kind" and not
            // at a case inside it.
            EXPECT_EQ(error.path(), QStringLiteral("elements[0].kind"));
        }
    }
    // One known name plus one unknown still counts as one, so this decodes.
    const QJsonObject dpadAndUnknown{{QStringLiteral("dpad"), QJsonObject{}}, {QStringLiteral("paddle"), 1}};
    EXPECT_EQ(layoutjson::decodeLayout(withKind(dpadAndUnknown)).elements[0].kind, ControlKind::dpad());
}
