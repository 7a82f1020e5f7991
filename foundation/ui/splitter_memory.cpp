/*
 * Holds all panes of a splitter but one at fixed sizes and gives that one the rest.
 * KeepSplitterSizes reads the stored text and attaches a keeper object to the splitter; the keeper
 * lays the panes out at each resize and stores the new sizes when the handle is moved. A stored
 * list that does not fit the number of panes gives way to the defaults, and if those do not fit
 * either, Qt's own sharing stays.
 */
#include "foundation/ui/splitter_memory.h"

#include <QEvent>
#include <QSplitter>
#include <QStringList>

#include "foundation/registry_helpers.h"

namespace halvarn {

namespace {

std::string FormatSizes(const QList<int>& sizes) {
    QStringList parts;
    for (int size : sizes) parts << QString::number(size);
    return parts.join(',').toStdString();
}

// Lays the panes out at every size change: Qt's own share would grow every pane.
class SplitterKeeper : public QObject {
public:
    // The splitter is the parent and deletes the keeper with itself, so splitter_ stays valid for
    // the keeper's life.
    SplitterKeeper(QSplitter* splitter, QList<int> kept, HKEY root, std::string key, std::string value, int stretching,
                   std::function<QList<int>()> defaults)
        : QObject(splitter), splitter_(splitter), kept_(std::move(kept)), root_(root), key_(std::move(key)),
          value_(std::move(value)), stretching_(stretching), defaults_(std::move(defaults)) {
        setObjectName(kName);
        splitter->installEventFilter(this);
        connect(splitter, &QSplitter::splitterMoved, this, [this] { OnMoved(); });
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) Apply();
        // False passes the event on, so the splitter still does its own resize work.
        return false;
    }

    void Apply() {
        const int panes = splitter_->count();
        if (panes < 2 || stretching_ < 0 || stretching_ >= panes || Length() <= 0) return;
        QList<int> kept = kept_;
        // kept_ itself stays as it was, so the defaults are asked for again at each layout and may
        // change with what the panes show, until a move of the handle fills kept_.
        if (kept.size() != panes - 1 && defaults_) kept = defaults_();
        if (kept.size() != panes - 1) return;  // Qt's own share until the operator moves it
        QList<int> sizes;
        int others = 0;
        // k counts only the fixed panes: 180,240 with pane 1 of three stretching gives 180, 0,
        // 240.
        for (int i = 0, k = 0; i < panes; ++i) {
            sizes << (i == stretching_ ? 0 : kept[k++]);
            if (i != stretching_) others += sizes.back();
        }
        // With a length of 1000 and handles of 5 the stretching pane gets 1000 - 420 - 10 = 570.
        // It gets at least 1, because a size of 0 would collapse it.
        sizes[stretching_] = std::max(1, Length() - others - (panes - 1) * splitter_->handleWidth());
        splitter_->setSizes(sizes);
    }

    static constexpr const char* kName = "splitterKeeper";

private:
    int Length() const {
        return splitter_->orientation() == Qt::Horizontal ? splitter_->contentsRect().width()
                                                          : splitter_->contentsRect().height();
    }

    // Qt emits splitterMoved for a moved handle and not for setSizes, so the layouts made by Apply
    // are never stored.
    void OnMoved() {
        kept_ = splitter_->sizes();
        // Leaves one size fewer than there are panes, the count that Apply asks for.
        kept_.removeAt(stretching_);
        const RegPlacementWrites placement;  // where the operator left the panes: no setting
        HKEY k = nullptr;
        // When the key cannot be opened, the new sizes still hold in memory for this run.
        if (OpenRegistryKey(root_, key_, &k, nullptr, true) != kRegSuccess) return;
        RegSetString(k, value_, FormatSizes(kept_));
        CloseRegistryKey(k);
    }

    QSplitter* splitter_;
    QList<int> kept_;
    HKEY root_;
    std::string key_;
    std::string value_;
    int stretching_;
    std::function<QList<int>()> defaults_;
};

}  // namespace

void ReapplySplitterSizes(QSplitter* splitter) {
    if (!splitter) return;
    for (QObject* child : splitter->children())
        if (child->objectName() == SplitterKeeper::kName)
            if (auto* keeper = dynamic_cast<SplitterKeeper*>(child)) keeper->Apply();
}

// One bad part rejects the whole list: "180,,240" and an empty text both give no sizes.
QList<int> ParseSplitterSizes(const std::string& text) {
    QList<int> sizes;
    for (const QString& part : QString::fromStdString(text).split(',')) {
        bool ok = false;
        const int size = part.trimmed().toInt(&ok);
        if (!ok || size < 0) return {};  // 0: a pane the operator collapsed
        sizes << size;
    }
    return sizes;
}

void KeepSplitterSizes(QSplitter* splitter, HKEY root, const std::string& key, const std::string& value,
                       int stretchingPane, std::function<QList<int>()> defaults) {
    if (!splitter) return;
    std::string text;
    HKEY h = nullptr;
    if (OpenRegistryKey(root, key, &h, nullptr, false) == kRegSuccess) {
        RegGetString(h, value, &text);
        CloseRegistryKey(h);
    }
    // A missing key or value leaves the text empty, so the keeper starts with the defaults. The
    // first layout comes with the next resize or ReapplySplitterSizes.
    new SplitterKeeper(splitter, ParseSplitterSizes(text), root, key, value, stretchingPane, std::move(defaults));
}

}  // namespace halvarn
