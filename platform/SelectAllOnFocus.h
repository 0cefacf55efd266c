#pragma once

class QLineEdit;

namespace velmora {

// The edit selects its whole text whenever it receives the focus from the keyboard or from the
// program (Tab, the window's activation, a field focused after a refusal), so that typing replaces
// what it holds. A click keeps placing the caret where it lands.
void SelectAllOnFocus(QLineEdit* edit);

}  // namespace velmora
