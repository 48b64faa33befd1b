#pragma once

#include <functional>

class QLineEdit;

namespace vandrel {

// Hands Return and Enter pressed in `edit` to `keyPress` as the character CR, the way a
// key-press handler sees a typed character. A handler that sets the character to 0 has used
// the key, and the edit does not see it. Errors go to the default error report.
void OnEnterKey(QLineEdit* edit, std::function<void(char& key)> keyPress);

} // namespace vandrel
