#pragma once

class QComboBox;

namespace vandrel {

// The rows of a combo box's drop-down list at the design's fixed item height.
void SetItemHeight(QComboBox* combo, int pixelHeight);

} // namespace vandrel
