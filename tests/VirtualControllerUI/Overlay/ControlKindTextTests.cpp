#include "VeltranaPhone/VirtualControllerUI/Overlay/ControlKindText.h"
#include "VeltranaPhone/localization/LocalizationRegistry.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace veltrana;

namespace {

// The add menu lists every kind by name: in English the layout's own names, and in every
// language sixteen different ones, so that left and right, or A and B, never read alike.
TEST(ControlKindText, EveryTableNamesTheSixteenKindsApart)
{
    for (const ControlKind &kind : ControlKind::allCases())
        EXPECT_EQ(englishLanguageTable().text(kindTextKey(kind)), kind.displayName()) << kindTextKey(kind).toStdString();

    for (const QString &language : languageTableNames()) {
        const LanguageTable &table = localizationTable(language);
        QSet<QString> names;
        for (const ControlKind &kind : ControlKind::allCases()) {
            const std::optional<QString> name = table.text(kindTextKey(kind));
            ASSERT_TRUE(name) << language.toStdString() << " lacks " << kindTextKey(kind).toStdString();
            names.insert(*name);
        }
        EXPECT_EQ(names.size(), qsizetype(ControlKind::allCases().size())) << language.toStdString() << " names two kinds alike";
    }
}

} // namespace
