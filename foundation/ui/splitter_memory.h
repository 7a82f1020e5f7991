#pragma once
// A splitter whose stretching pane takes the window's spare room while the other panes keep
// the size the operator last gave them, also across restarts: those sizes are stored in the
// registry store as text ("180,240") each time the handle is moved.
#include <QList>
#include <functional>
#include <string>

#include "platform/registry.h"

class QSplitter;

namespace halvarn {

// defaults: the other panes' sizes until the operator moves the handle (1 for a pane's
// smallest); without it the splitter shares the room as Qt does until then.
void KeepSplitterSizes(QSplitter* splitter, HKEY root, const std::string& key, const std::string& value,
                       int stretchingPane = 0, std::function<QList<int>()> defaults = {});

// Lays a kept splitter's panes out again now, as at a size change: defaults that depend on what
// the panes show (a tab just chosen) take effect without waiting for one.
void ReapplySplitterSizes(QSplitter* splitter);

// "180,240" as sizes; empty when the text is no list of sizes (0 for a collapsed pane).
QList<int> ParseSplitterSizes(const std::string& text);

}  // namespace halvarn
