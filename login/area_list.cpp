/*
 * Holds a fixed table of calling codes with country names and fills combo boxes from it. Each
 * combo gets a two-column model (code, name) and a table view as its popup, and shows only the
 * code column when closed. FillAreaList builds the model at most once per combo, taking a combo
 * that already has kAreaRows entries as filled. SelectDefaultArea selects row kDefaultAreaRow.
 * SelectedAreaCode reads the shown code back, falling back to the combo's "area" property.
 */
#include "login/area_list.h"

#include <QComboBox>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

// A function-local static, built on the first call. Every call returns the same array.
const std::array<AreaRow, kAreaRows>& AreaTable()
{
    // Some codes occur twice: a country listed under a name in each of its
    // languages.
    static const std::array<AreaRow, kAreaRows> table{{
        {"+27", "South Africa"},
        {"+355", "Shqipëri"},
        {"+213", "الجزائر"},
        {"+973", "البحرين"},
        {"+20", "مصر"},
        {"+964", "العراق"},
        {"+962", "الأردن"},
        {"+965", "الكويت"},
        {"+961", "لبنان"},
        {"+218", "ليبيا"},
        {"+212", "المغرب"},
        {"+968", "عُمان"},
        {"+974", "قطر"},
        {"+966", "السعودية"},
        {"+963", "سوريا"},
        {"+216", "تونس"},
        {"+971", "الإمارات العربية المتحدة"},
        {"+967", "اليمن"},
        {"+374", "Հայաստան"},
        {"+994", "Azərbaycan"},
        {"+994", "Азәрбајҹан"},
        {"+375", "Беларусь"},
        {"+359", "България"},
        {"+852", "香港"},
        {"+853", "澳門"},
        {"+86", "中国"},
        {"+65", "Singapore"},
        {"+886", "台灣"},
        {"+385", "Hrvatska"},
        {"+420", "Česko"},
        {"+45", "Danmark"},
        {"+960", "Dhivehi Raajje"},
        {"+32", "België"},
        {"+31", "Nederland"},
        {"+61", "Australia"},
        {"+501", "Belize"},
        {"+1", "Canada"},
        {"+353", "Éire"},
        {"+1876", "Jamaica"},
        {"+64", "New Zealand"},
        {"+63", "Pilipinas"},
        {"+27", "Suid-Afrika"},
        {"+1868", "Trinidad and Tobago"},
        {"+44", "United Kingdom"},
        {"+1", "United States"},
        {"+263", "Zimbabwe"},
        {"+372", "Eesti"},
        {"+298", "Føroyar"},
        {"+98", "ایران"},
        {"+358", "Suomi"},
        {"+32", "Belgique"},
        {"+1", "Canada (français)"},
        {"+33", "France"},
        {"+352", "Luxembourg"},
        {"+377", "Monaco"},
        {"+41", "Suisse"},
        {"+995", "საქართველო"},
        {"+43", "Österreich"},
        {"+49", "Deutschland"},
        {"+423", "Liechtenstein"},
        {"+352", "Luxemburg"},
        {"+41", "Schweiz"},
        {"+30", "Ελλάδα"},
        {"+972", "ישראל"},
        {"+91", "भारत"},
        {"+36", "Magyarország"},
        {"+354", "Ísland"},
        {"+62", "Indonesia"},
        {"+39", "Italia"},
        {"+41", "Svizzera"},
        {"+81", "日本"},
        {"+7", "Қазақстан"},
        {"+82", "대한민국"},
        {"+371", "Latvija"},
        {"+370", "Lietuva"},
        {"+389", "Северна Македонија"},
        {"+673", "Brunei Darussalam"},
        {"+60", "Malaysia"},
        {"+976", "Монгол Улс"},
        {"+47", "Norge"},
        {"+47", "Noreg"},
        {"+48", "Polska"},
        {"+55", "Brasil"},
        {"+351", "Portugal"},
        {"+40", "România"},
        {"+7", "Россия"},
        {"+381", "Србија"},
        {"+381", "Srbija"},
        {"+421", "Slovensko"},
        {"+386", "Slovenija"},
        {"+54", "Argentina"},
        {"+591", "Bolivia"},
        {"+56", "Chile"},
        {"+57", "Colombia"},
        {"+506", "Costa Rica"},
        {"+1767", "Dominica"},
        {"+593", "Ecuador"},
        {"+503", "El Salvador"},
        {"+502", "Guatemala"},
        {"+504", "Honduras"},
        {"+52", "México"},
        {"+505", "Nicaragua"},
        {"+507", "Panamá"},
        {"+595", "Paraguay"},
        {"+51", "Perú"},
        {"+1787", "Puerto Rico"},
        {"+34", "España"},
        {"+598", "Uruguay"},
        {"+58", "Venezuela"},
        {"+254", "Kenya"},
        {"+358", "Finland"},
        {"+46", "Sverige"},
        {"+7", "Русия"},
        {"+66", "ประเทศไทย"},
        {"+90", "Türkiye"},
        {"+380", "Україна"},
        {"+92", "پاکستان"},
        {"+998", "Oʻzbekiston"},
        {"+998", "Ўзбекистон"},
        {"+84", "Việt Nam"},
    }};
    // Row 25, the tenth-to-last Arabic-script entry counting from the top, is "+86". This is the
    // row kDefaultAreaRow selects.
    return table;
}

void FillAreaList(QComboBox* list)
{
    // A combo that already holds kAreaRows entries is taken as filled and is only re-selected. A
    // null list also goes to SelectDefaultArea, which ignores it.
    if (!list || list->count() == kAreaRows) {
        SelectDefaultArea(list);
        return;
    }
    // Two columns in the open list (code, name); the closed list shows the
    // code column only.
    auto* model = new QStandardItemModel(0, 2, list);
    for (const AreaRow& row : AreaTable()) {
        // The table's strings are UTF-8, so both columns are decoded with fromUtf8.
        auto* code = new QStandardItem(QString::fromUtf8(row.code));
        auto* name = new QStandardItem(QString::fromUtf8(row.name));
        code->setEditable(false);
        name->setEditable(false);
        model->appendRow({code, name});
    }
    auto* view = new QTableView(list);
    // The popup gets the combo's name with "_rows" appended. For example, "login_area" gives
    // "login_area_rows".
    view->setObjectName(list->objectName() + QStringLiteral("_rows"));
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(20);
    view->setShowGrid(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setModel(model);
    list->setView(view);
    // Column 0 makes the closed combo show the code, so currentText() gives a code such as "+86".
    list->setModelColumn(0);
    view->setColumnWidth(0, 56);
    view->setColumnWidth(1, 212);
    // Both columns plus 12 pixels: 56 + 212 + 12 = 280 pixels minimum.
    view->setMinimumWidth(56 + 212 + 12);
    SelectDefaultArea(list);
}

void SelectDefaultArea(QComboBox* list)
{
    // The index is set only when the list has more than 25 rows. An empty or short combo keeps its
    // current index.
    if (list && list->count() > kDefaultAreaRow) {
        list->setCurrentIndex(kDefaultAreaRow);
    }
}

QString SelectedAreaCode(QComboBox* list)
{
    if (!list) {
        return {};
    }
    const QString text = list->currentText();
    // A null list gives an empty string. A combo with no current text falls back to its "area"
    // property.
    return text.isEmpty() ? list->property("area").toString() : text;
}
