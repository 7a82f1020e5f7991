/*
 * Decides whether a product goes on by walking a tree of flags keyed by source, type, sub-type and
 * product, and grows that tree as new names turn up. CFilter hands its work to m_sources, a
 * level-0 node whose children are the sources, so the root and the nodes share one way of looking
 * up and adding names. Nodes read the root's switches through m_pRoot, so a copied subtree must be
 * bound to the root that now owns it. Load and Save recurse over the same tree, one registry key
 * per node.
 */
#include "transport/filter.h"

#include "foundation/registry_helpers.h"

namespace halvarn {

// --- Nodes --------------------------------------------------------------------------------------

CFilterNode::CFilterNode(int level, CFilter* root) : m_nLevel(level), m_pRoot(root) { process = DefaultProcess(); }

CFilterNode::CFilterNode(const CFilterNode& other)
    : CSettings(other), process(other.process), m_nLevel(other.m_nLevel), m_pRoot(other.m_pRoot),
      m_children(other.m_children) {
    Bind(m_pRoot);
}

void CFilterNode::DescribeValues(CSettingsValues& values) {
    CSettings::DescribeValues(values);
    values.Flag("Process", process, DefaultProcess());
}

// Products start switched off whatever the root says; the levels above follow processNewTypes, or
// true without a root. This governs nodes made by Child(), whereas ShouldProcess gives an unknown
// product the root's processNewTypes directly.
bool CFilterNode::DefaultProcess() const {
    if (m_nLevel >= kProduct) return false;
    return m_pRoot ? m_pRoot->processNewTypes : true;
}

void CFilterNode::Bind(CFilter* root) {
    m_pRoot = root;
    for (auto& [name, child] : m_children) child.Bind(root);
}

CSettings& CFilterNode::CopyFrom(const CSettings& other) {
    const auto* node = dynamic_cast<const CFilterNode*>(&other);
    if (!node || node == this) return *this;
    process = node->process;
    m_children = node->m_children;
    // The copied children still point at the source tree's root. Without this they would follow
    // another filter's switches, and dangle once that filter is gone.
    for (auto& [name, child] : m_children) child.Bind(m_pRoot);
    return *this;
}

void CFilterNode::SetDefaults() {
    process = DefaultProcess();
    m_children.clear();
}

// An empty name is accepted and never added. With processNewTypes false and addNewTypes true, an
// unknown name is refused and stored with process false, so the next call finds it and answers the
// same even if processNewTypes has changed since.
bool CFilterNode::ShouldProcess(const std::string& name, bool* added) {
    bool wasAdded = false;
    bool decision = true;
    if (!name.empty()) {
        if (const CFilterNode* child = FindChild(name)) {
            decision = child->process;
        } else {
            decision = m_pRoot ? m_pRoot->processNewTypes : true;
            if (!m_pRoot || m_pRoot->addNewTypes) {
                AddChild(name, decision);
                wasAdded = true;
            }
        }
    }
    if (added) *added = wasAdded;
    return decision;
}

// An existing child keeps its place but loses its whole subtree, so pointers to nodes below it
// become invalid.
CFilterNode& CFilterNode::AddChild(const std::string& name, bool value) {
    auto it = m_children.find(name);
    if (it == m_children.end()) it = m_children.emplace(name, CFilterNode(m_nLevel + 1, m_pRoot)).first;
    it->second.m_children.clear();
    it->second.process = value;
    return it->second;
}

CFilterNode& CFilterNode::Child(const std::string& name) {
    auto it = m_children.find(name);
    if (it == m_children.end()) it = m_children.emplace(name, CFilterNode(m_nLevel + 1, m_pRoot)).first;
    return it->second;
}

// The pointer outlives later insertions, because std::map does not move its elements; it ends when
// the child is removed.
CFilterNode* CFilterNode::FindChild(const std::string& name) {
    auto it = m_children.find(name);
    return it == m_children.end() ? nullptr : &it->second;
}

bool CFilterNode::LoadChildren(HKEY key) {
    bool ok = true;
    std::string name;
    for (uint32_t index = 0; EnumRegistryKey(key, index, &name) == 0; ++index) {
        // Loading goes into a copy, so a failed load leaves an existing child untouched and
        // creates no new one. Children without a sub-key stay as they are.
        const CFilterNode* existing = FindChild(name);
        CFilterNode child = existing ? CFilterNode(*existing) : CFilterNode(m_nLevel + 1, m_pRoot);
        if (child.Load(key, name, false, nullptr)) {
            Child(name).CopyFrom(child);
        } else {
            ok = false;
        }
    }
    return ok;
}

bool CFilterNode::SaveChildren(HKEY key) {
    bool ok = true;
    for (auto& [name, child] : m_children) {
        if (!child.Save(key, name, nullptr)) ok = false;
    }
    return ok;
}

bool CFilterNode::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CSettings::Load(nullptr, {}, setDefaultsFirst, key);
    // LoadChildren stands before && so that it runs even when the node's own values failed.
    // Products are the lowest level and have nothing to enumerate.
    if (m_nLevel < kProduct) ok = LoadChildren(key) && ok;
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool CFilterNode::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CSettings::Save(nullptr, {}, key);
    ok = SaveChildren(key) && ok;
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

// --- Root -----------------------------------------------------------------------------------------

CFilter::CFilter() : m_sources(0, this) { CSettings::SetDefaults(); }

// The three flags are declared before m_sources and therefore hold values when the node's
// constructor reads processNewTypes through this pointer. CopyFrom then binds the copied nodes to
// this root.
CFilter::CFilter(const CFilter& other) : CSettings(other), m_sources(0, this) { CopyFrom(other); }

void CFilter::DescribeValues(CSettingsValues& values) {
    CSettings::DescribeValues(values);
    values.Flag("Enabled", enabled, false);
    values.Flag("Add new types", addNewTypes, true);
    values.Flag("Process new types", processNewTypes, true);
}

CSettings& CFilter::CopyFrom(const CSettings& other) {
    const auto* filter = dynamic_cast<const CFilter*>(&other);
    if (!filter || filter == this) return *this;
    enabled = filter->enabled;
    addNewTypes = filter->addNewTypes;
    processNewTypes = filter->processNewTypes;
    m_sources.CopyFrom(filter->m_sources);  // every copied node bound to this root
    return *this;
}

void CFilter::SetDefaults() {
    CSettings::SetDefaults();
    // The root values are reset first because each node's default depends on processNewTypes.
    // Child() finds an existing name here and inserts nothing, so the map being iterated does not
    // change.
    for (const auto& [name, node] : m_sources.Children()) m_sources.Child(name).SetDefaults();
}

bool CFilter::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CSettings::Load(nullptr, {}, setDefaultsFirst, key);
    ok = m_sources.LoadChildren(key) && ok;
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool CFilter::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CSettings::Save(nullptr, {}, key);
    std::string name;
    // Index 0 is asked for each time because a deletion moves the remaining keys down. Leaving the
    // loop on a failed deletion keeps it from meeting the same key for ever. Clearing first means
    // that nodes dropped from memory do not come back on the next load.
    while (EnumRegistryKey(key, 0, &name) == 0) {
        if (DeleteRegistryTree(key, name) != 0) break;
    }
    ok = m_sources.SaveChildren(key) && ok;
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool CFilter::ShouldProcess(const std::string& source, bool* added) {
    // The nodes are consulted even while the filter is off, so new sources are still recorded.
    const bool decision = m_sources.ShouldProcess(source, added);
    return enabled ? decision : true;
}

bool CFilter::ShouldProcessProduct(const std::string& source, const std::string& type, const std::string& subtype,
                                   const std::string& product, bool* anyAdded, bool* productAdded) {
    bool any = false, added = false, productWasAdded = false;
    // Lower levels can only turn this to false, so an empty source is refused by an enabled filter
    // whatever the other names are.
    bool decision = false;
    if (!source.empty()) {
        decision = ShouldProcess(source, &added);
        any = added;
    }
    CFilterNode* sourceNode = FindNode(source);
    CFilterNode* typeNode = nullptr;
    CFilterNode* subtypeNode = nullptr;
    if (!type.empty() && sourceNode) {
        if (!sourceNode->ShouldProcess(type, &added)) decision = false;
        any = any || added;
        // Looked up after the decision, which may just have added the node. If the type is unknown
        // and addNewTypes is off, this is null and the sub-type and product are not asked.
        typeNode = sourceNode->FindChild(type);
    }
    if (!subtype.empty() && typeNode) {
        if (!typeNode->ShouldProcess(subtype, &added)) decision = false;
        any = any || added;
        subtypeNode = typeNode->FindChild(subtype);
    }
    if (!product.empty() && subtypeNode) {
        if (!subtypeNode->ShouldProcess(product, &added)) decision = false;
        any = any || added;
        productWasAdded = added;
    }
    if (anyAdded) *anyAdded = any;
    if (productAdded) *productAdded = productWasAdded;
    return decision || !enabled;
}

}  // namespace halvarn
