#pragma once
// A splitter whose first pane takes the window's spare room while the other panes keep the
// size the operator last gave them, also across restarts: those sizes are stored in the
// registry store as text ("180,240") each time the handle is moved. Until then the other
// panes have their smallest size.
#include <QList>
#include <string>

#include "platform/registry.h"

class QSplitter;

namespace halvarn {

void KeepSplitterSizes(QSplitter* splitter, HKEY root, const std::string& key, const std::string& value);

// "180,240" as sizes; empty when the text is no list of sizes (0 for a collapsed pane).
QList<int> ParseSplitterSizes(const std::string& text);

}  // namespace halvarn
