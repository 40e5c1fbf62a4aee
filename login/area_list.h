// The calling-code lists of the account views: 120 rows of a code and the
// country's name in its own language. The closed list shows the code.
#pragma once

#include <QString>
#include <array>

class QComboBox;

struct AreaRow {
    const char* code;  // "+86"
    const char* name;  // UTF-8, in the country's own language
};

inline constexpr int kAreaRows = 120;
inline constexpr int kDefaultAreaRow = 25;  // "+86"

const std::array<AreaRow, kAreaRows>& AreaTable();
// Fills `list` with the rows (once; a filled list is left as it is) and
// selects the default row.
void FillAreaList(QComboBox* list);
void SelectDefaultArea(QComboBox* list);
// The selected row's code; when the list gives none, the list's "area"
// property.
QString SelectedAreaCode(QComboBox* list);
