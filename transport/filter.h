#pragma once
// The product filter tree of a transport layer: a root with "Enabled", "Add new types" and
// "Process new types", and four levels of nodes below it (source, type, sub-type, product),
// each with a "Process" flag. Every node reads "Add new types" and "Process new types" from
// the root of its own tree. Kept in the registry under the layer's key followed by
// "\Filter", one sub-key per node named by the node's name.
#include <map>
#include <string>
#include <string_view>

#include "foundation/settings.h"

namespace halvarn {

class CFilter;

// A node of any level below the root: 1 source, 2 type, 3 sub-type, 4 product.
class CFilterNode : public CSettings {
public:
    enum Level { kSource = 1, kType = 2, kSubtype = 3, kProduct = 4 };

    explicit CFilterNode(int level = kSource, CFilter* root = nullptr);
    CFilterNode(const CFilterNode& other);
    CFilterNode& operator=(const CFilterNode&) = delete;

    // The "Process" flag and the whole subtree (bound to this node's root).
    CSettings& CopyFrom(const CSettings& other) override;
    // "Process" back to its default and every child removed.
    void SetDefaults() override;
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;

    // Decides on a child: its "Process" when it exists; otherwise the root's "Process new
    // types", and with "Add new types" the child is added with that decision (added true).
    bool ShouldProcess(const std::string& name, bool* added);
    bool HasChild(const std::string& name) const { return m_children.count(name) != 0; }
    // Adds or replaces a child with that "Process" value.
    CFilterNode& AddChild(const std::string& name, bool process);
    // The child of that name, made in its default state when absent.
    CFilterNode& Child(const std::string& name);
    CFilterNode* FindChild(const std::string& name);
    void RemoveChildren() { m_children.clear(); }
    const std::map<std::string, CFilterNode>& Children() const { return m_children; }

    int GetLevel() const { return m_nLevel; }
    // Rebinds this node and its whole subtree to a root.
    void Bind(CFilter* root);
    // The "Process" default of a new node of this level under the root.
    bool DefaultProcess() const;

    bool process = true;

protected:
    void DescribeValues(CSettingsValues& values) override;

private:
    friend class CFilter;
    // Every sub-key of key as a child (existing children loaded over, new ones from their
    // defaults); a child that fails is not kept and makes the result false.
    bool LoadChildren(HKEY key);
    bool SaveChildren(HKEY key);

    int m_nLevel;
    CFilter* m_pRoot;
    std::map<std::string, CFilterNode> m_children;
};

// The levels under their own names.
using CFilterSubNode = CFilterNode;
using CFilterSubSubNode = CFilterNode;
using CFilterSubSubSubNode = CFilterNode;

class CFilter : public CSettings {
public:
    CFilter();
    CFilter(const CFilter& other);
    CFilter& operator=(const CFilter& other) {
        CopyFrom(other);
        return *this;
    }

    CSettings& CopyFrom(const CSettings& other) override;
    // The root values back to their defaults; the source nodes stay, each reset.
    void SetDefaults() override;
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    // The root values; every old node key removed; then the nodes.
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;

    // Decides on a source: as a node does, and true in any case while the filter is off.
    bool ShouldProcess(const std::string& source, bool* added);
    // The whole decision on a product path, level by level: the root decides on the source;
    // each lower level is asked only when its name is not empty and its parent node exists,
    // and the file goes on only when every level asked says so or the filter is off.
    // anyAdded and productAdded (optional) report the nodes made on the way.
    bool ShouldProcessProduct(const std::string& source, const std::string& type, const std::string& subtype,
                              const std::string& product, bool* anyAdded, bool* productAdded);
    bool HasNode(const std::string& source) const { return m_sources.HasChild(source); }
    CFilterNode* FindNode(const std::string& source) { return m_sources.FindChild(source); }
    CFilterNode& AddNode(const std::string& source, bool process) { return m_sources.AddChild(source, process); }
    CFilterNode& Node(const std::string& source) { return m_sources.Child(source); }
    void RemoveAllNodes() { m_sources.RemoveChildren(); }
    const std::map<std::string, CFilterNode>& Nodes() const { return m_sources.Children(); }

    bool enabled = false;
    bool addNewTypes = true;
    bool processNewTypes = true;

protected:
    void DescribeValues(CSettingsValues& values) override;

private:
    // The source nodes live as the children of a level-0 holder bound to this root.
    CFilterNode m_sources;
};

}  // namespace halvarn
