/*
 * Loads, saves, copies and describes a four-level settings tree in the registry: array, file type,
 * output kind, job. Each level's Load and Save opens its key through WithKey, lets the base class
 * handle the plain values there, and then handles its own children on the same open key. The two
 * upper levels share LoadChildren and SaveChildren, which work on entries already in the maps, so
 * file types and output kinds must be added before a Load can fill them. Jobs differ: Load creates
 * them anew from what is stored. Saving writes first and removes leftovers afterwards, and a
 * failure is reported without stopping the remaining entries.
 */
#include "presentation/output_settings.h"

#include <charconv>
#include <set>

#include "foundation/registry_helpers.h"
#include "presentation/maker_table.h"

namespace halvarn {

namespace {

// A sub-key or value name that is a plain non-negative decimal number.
bool ParseIndex(const std::string& text, int32_t* out) {
    // Ten characters are enough for 2147483647, the largest int32_t. A ten-digit number beyond it,
    // such as 9999999999, passes here and is refused below, where from_chars reports it as out of
    // range.
    if (text.empty() || text.size() > 10) return false;
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text: "12x" parses as 12 but stops before the x. Leading
    // zeros do pass, so "007" yields 7; a caller that needs the exact spelling must compare it
    // itself.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return false;
    *out = value;
    return true;
}

// Decimal numbers may be negative for type codes and ids.
bool ParseNumber(const std::string& text, int32_t* out) {
    // Eleven characters leave room for the sign in "-2147483648". Text such as "12x" returns false
    // but has already stored 12 in *out, so callers must not use *out after a failure.
    if (text.empty() || text.size() > 11) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Takes the complete list before the caller acts on it. Deleting sub-keys while enumerating them
// by index would shift the later ones down and skip some. Any result other than success ends the
// list, so an enumeration error looks the same as the end.
std::vector<std::string> SubKeyNames(HKEY key) {
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; EnumRegistryKey(key, i, &name) == kRegSuccess; ++i) names.push_back(name);
    return names;
}

// Removes the sub-keys of key whose names are not in keep (after every entry was written, so
// a failed write never costs what was stored before).
bool RemoveStaleSubKeys(HKEY key, const std::set<std::string>& keep) {
    // One sub-key that can't be deleted doesn't keep the others from being removed; it only turns
    // the result false.
    bool ok = true;
    for (const std::string& name : SubKeyNames(key))
        if (!keep.count(name) && DeleteRegistryTree(key, name) != kRegSuccess) ok = false;
    return ok;
}

// A record with sub-records keyed by number: opens parent\subKey as CSettings::Load does,
// lists the record's values, then lets more run on the open key.
// base lists the record's own values on the open key (the base class's Load or Save), more
// handles its sub-records there.
template <typename Base, typename More>
bool WithKey(HKEY parent, std::string_view subKey, HKEY openKey, Base base, More more) {
    // With openKey given, the work is done on the caller's key; otherwise the key is opened below
    // parent. The close call further down is told which of the two it was.
    HKEY key = CSettings::OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = base(key);
    // more stands before ok in the condition so that it runs even when base failed. Swapped, the
    // short circuit would skip the sub-records after one bad value.
    ok = more(key) && ok;
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

// The table is built on first use, so a registration that runs during static initialisation of
// another source file finds it ready, whatever the order of the files.
CMakerTable<DataOutputSettingsMaker>& Factory() {
    static CMakerTable<DataOutputSettingsMaker> table;
    return table;
}

// The entries of a map keyed by number, each under the sub-key of key named by its number in
// decimal. Loading takes only the entries that exist (registered ones); numbers the registry
// holds beyond them are ignored.
template <typename Child>
bool LoadChildren(HKEY key, const char* name, std::map<int32_t, std::unique_ptr<Child>>& children,
                  bool setDefaultsFirst) {
    HKEY sub = nullptr;
    if (OpenRegistryKey(key, name, &sub, nullptr, true) != kRegSuccess) return false;
    bool ok = true;
    // Goes by what is stored, not by the map: an entry without a sub-key isn't touched and keeps
    // the values it has at this point.
    for (const std::string& subName : SubKeyNames(sub)) {
        int32_t code = 0;
        if (!ParseNumber(subName, &code)) continue;
        auto it = children.find(code);
        if (it == children.end()) continue;  // not registered
        if (!it->second || !it->second->Load(sub, subName, setDefaultsFirst, nullptr)) ok = false;
    }
    CloseRegistryKey(sub);
    return ok;
}

// Writes every entry (in order), then removes the sub-keys of entries that are gone, so an
// entry that fails to save keeps what it stored before and costs the others nothing.
template <typename Child>
bool SaveChildren(HKEY key, const char* name, const std::vector<int32_t>& order,
                  std::map<int32_t, std::unique_ptr<Child>>& children) {
    // order and children must hold the same numbers. The lookup below uses operator[], which would
    // insert a null entry for a number missing from the map and then call through it.
    HKEY sub = nullptr;
    if (OpenRegistryKey(key, name, &sub, nullptr, true) != kRegSuccess) return false;
    bool ok = true;
    std::set<std::string> written;
    for (int32_t code : order) {
        const std::string subName = std::to_string(code);
        // Noted before the save is tried, so a failed entry still counts as current and its old
        // sub-key survives the clean-up below.
        written.insert(subName);
        if (!children[code]->Save(sub, subName, nullptr)) ok = false;
    }
    // Anything not in order goes, including a sub-key spelled "07" once 7 was written as "7". A
    // file type or output kind that wasn't added before saving loses its stored settings here.
    if (!RemoveStaleSubKeys(sub, written)) ok = false;
    CloseRegistryKey(sub);
    return ok;
}

}  // namespace

// --- Factory ------------------------------------------------------------------------------------

void RegisterDataOutputSettings(std::initializer_list<int32_t> ids, DataOutputSettingsMaker maker) {
    Factory().Register(ids, maker);
}

// Settings objects already made stay with their owners; the id just can't be used to create
// further ones.
void UnregisterDataOutputSettings(int32_t id) { Factory().Unregister(id); }

// The caller owns the returned object. Null stands for an unknown id as well as for lack of
// memory; other exceptions from the maker pass through.
CDataOutputSettings* CreateDataOutputSettings(int32_t outputTypeId) {
    const DataOutputSettingsMaker maker = Factory().Find(outputTypeId);
    if (!maker) return nullptr;
    try {
        return maker();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Goes by the output-type id alone, so the new object has the kind's initial values and nothing of
// the contents of settings.
CDataOutputSettings* CreateDataOutputSettings(const CDataOutputSettings* settings) {
    return settings ? CreateDataOutputSettings(settings->GetOutputTypeId()) : nullptr;
}

// --- CDataOutputJob -----------------------------------------------------------------------------

CDataOutputJob::CDataOutputJob() { CDataOutputJob::SetDefaults(); }

// The quoted names are the registry value names, so changing one makes settings stored under the
// old name unreadable. products is missing here because its number of entries varies; Load, Save,
// CopyFrom and SetDefaults handle it separately, as they must any further field left out of this
// list.
void CDataOutputJob::DescribeValues(CSettingsValues& v) {
    CSettings::DescribeValues(v);
    v.Dword("ID", id, 0);
    v.Flag("Enabled", enabled, true);
    v.Text("Name", name, "");
    v.Text("Service", service, "");
    v.Text("Sub-type", subType, "");
    v.Flag("Save", save, true);
    v.Flag("Use default path", useDefaultPath, true);
    v.Text("Path", path, "");
    v.Text("File name", fileName, "");
    v.Flag("File name build automatically", buildAutomatically, true);
    v.Flag("File name include stream", includeStream, true);
    v.Flag("File name include service", includeService, false);
    v.Flag("File name include sub-type", includeSubType, true);
    v.Flag("File name include products", includeProducts, true);
    v.Flag("File name include time", includeTime, false);
    // Dashes stand between hours and minutes because Windows file names can't contain a colon:
    // half past nine gives "09-30".
    v.Text("File name time format", timeFormat, "%Y-%m-%d %H-%M");
    v.Flag("File name use job name", useJobName, false);
    v.Flag("File name use original name", useOriginalName, false);
    v.Flag("Use default archive", useDefaultArchive, true);
    v.Record("Archive", archive);
}

// The archive flags are set after the base class has applied its defaults, so that the values
// given here are the ones that stay.
void CDataOutputJob::SetDefaults() {
    CSettings::SetDefaults();
    products.clear();
    archive.appendTime = false;
    archive.byDate = true;
    archive.byTime = true;
}

CSettings& CDataOutputJob::CopyFrom(const CSettings& other) {
    // A source of another class, or the job itself, leaves the job unchanged.
    if (const auto* job = dynamic_cast<const CDataOutputJob*>(&other); job && job != this) {
        CSettings::CopyFrom(other);
        products = job->products;
        earlierIds = job->earlierIds;
    }
    return *this;
}

bool CDataOutputJob::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    // The null parent and empty sub-key go unused: the base class gets the key WithKey has already
    // opened, so values and products come from one key.
    auto base = [&](HKEY key) { return CSettings::Load(nullptr, {}, setDefaultsFirst, key); };
    return WithKey(parent, subKey, openKey, base, [this](HKEY key) {
        products.clear();
        HKEY sub = nullptr;
        if (OpenRegistryKey(key, "Products", &sub, nullptr, true) != kRegSuccess) return false;
        std::string valueName;
        for (uint32_t i = 0; EnumRegistryValue(sub, i, &valueName) == kRegSuccess; ++i) {
            int32_t index = 0;
            std::string text;
            // Value names that aren't plain numbers are ignored. "7" and "07" both mean index 7,
            // and the one enumerated later wins.
            if (ParseIndex(valueName, &index) && ReadRegistryString(sub, valueName, &text, "") == kRegSuccess)
                products[index] = text;
        }
        CloseRegistryKey(sub);
        return true;
    });
}

bool CDataOutputJob::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    auto base = [&](HKEY key) { return CSettings::Save(nullptr, {}, key); };
    return WithKey(parent, subKey, openKey, base, [this](HKEY key) {
        HKEY sub = nullptr;
        if (OpenRegistryKey(key, "Products", &sub, nullptr, true) != kRegSuccess) return false;
        bool ok = true;
        // The current products are written before anything is deleted, so an interruption in
        // between leaves surplus values rather than missing products.
        for (const auto& [index, product] : products)
            if (WriteRegistryString(sub, std::to_string(index), product) != kRegSuccess) ok = false;
        std::vector<std::string> stale;
        std::string valueName;
        for (uint32_t i = 0; EnumRegistryValue(sub, i, &valueName) == kRegSuccess; ++i) {
            int32_t index = 0;
            // The last test catches other spellings of a live index: with product 7 present, "7"
            // was just written and "07" is stale. Left in place, "07" could override the new name
            // at the next Load.
            if (!ParseIndex(valueName, &index) || !products.count(index) || std::to_string(index) != valueName)
                stale.push_back(valueName);
        }
        // Deleted after the enumeration has finished, since removing a value during it would shift
        // the indices of those behind it.
        for (const std::string& value : stale)
            if (DeleteRegistryValue(sub, value) != kRegSuccess) ok = false;
        CloseRegistryKey(sub);
        return ok;
    });
}

// Relies on the map being sorted: with products at 0, 2 and 5 the last key is 5 and the result is
// 6, although only three are held.
int CDataOutputJob::GetProductCount() const { return products.empty() ? 0 : products.rbegin()->first + 1; }

std::string CDataOutputJob::GetProduct(int index) const {
    auto it = products.find(index);
    return it == products.end() ? std::string() : it->second;
}

// Works in index order and skips empty names without leaving a double separator: "A" at 0, "" at 2
// and "B" at 5 give "A+B".
std::string CDataOutputJob::JoinProducts(const char* separator) const {
    std::string text;
    for (const auto& [index, product] : products) {
        if (product.empty()) continue;
        if (!text.empty()) text += separator;
        text += product;
    }
    return text;
}

// The job's own name wins. Without it the title is put together from the parts, for example "(no
// service): (no type): (no products)" for a job with nothing filled in.
std::string CDataOutputJob::GetTitle() const {
    if (!name.empty()) return name;
    const std::string joined = JoinProducts("+");
    return (service.empty() ? "(no service)" : service) + ": " + (subType.empty() ? "(no type)" : subType) + ": " +
           (joined.empty() ? "(no products)" : joined);
}

// The three parts are virtual, so a derived job that overrides one of them changes this text too.
std::string CDataOutputJob::GetDescription() const {
    return DescribeService() + "\r\n" + DescribeDataType() + "\r\n" + DescribeProducts();
}

std::string CDataOutputJob::DescribeService() const {
    return "Service: " + (service.empty() ? std::string("(none specified)") : service);
}

std::string CDataOutputJob::DescribeDataType() const {
    return "Data type: " + (subType.empty() ? std::string("(none specified)") : subType);
}

std::string CDataOutputJob::DescribeProducts() const {
    const std::string joined = JoinProducts("+");
    // Counts names that aren't empty instead of taking products.size(), so one real product beside
    // an empty entry still reads "Product".
    int named = 0;
    for (const auto& [index, product] : products) named += product.empty() ? 0 : 1;
    return std::string("Product") + (named >= 2 ? "s" : "") + ": " + (joined.empty() ? "(none specified)" : joined);
}

// The file name rules have a fixed precedence: automatic building, then the job name, then the
// original name, then the typed file name. With the flags at their defaults the text ends in
// "(channel) (type) (products)".
std::string CDataOutputJob::DescribePath() const {
    std::string text = "Path: " + (useDefaultPath ? std::string("(default)") : path) + "\r\nFile name: ";
    if (buildAutomatically) {
        std::string parts;
        auto add = [&parts](bool on, const char* part) {
            if (!on) return;
            if (!parts.empty()) parts += ' ';
            parts += part;
        };
        add(includeStream, "(channel)");
        add(includeService, "(service)");
        add(includeSubType, "(type)");
        add(includeProducts, "(products)");
        add(includeTime, "(date/time)");
        return text + parts;
    }
    if (useJobName) return text + (name.empty() ? "Untitled" : name);
    if (useOriginalName) return text + "(original)";
    return text + (fileName.empty() ? "Untitled" : fileName);
}

// Whether archiving is on is read from the job's own archive record even when the default settings
// are used; path and limit are shown only for a job with its own settings. A limit of 1 gives "1
// day", 7 gives "7 days".
std::string CDataOutputJob::DescribeArchiving() const {
    std::string text = "Archiving: ";
    if (useDefaultArchive) return text + (archive.enabled ? "Enabled (default settings)" : "Disabled");
    if (!archive.enabled) return text + "Disabled";
    std::string limit;
    if (archive.manage)
        limit = ", delete after " + std::to_string(archive.limit) + " day" + (archive.limit < 2 ? "" : "s");
    return text + "Enabled" + limit + "\r\nArchive path: " + archive.path;
}

// --- CDataOutputSettings ------------------------------------------------------------------------

CDataOutputSettings::CDataOutputSettings() { CDataOutputSettings::SetDefaults(); }

CDataOutputSettings::~CDataOutputSettings() = default;

void CDataOutputSettings::DescribeValues(CSettingsValues& v) {
    CSettings::DescribeValues(v);
    v.Flag("Enabled", enabled, true);
    v.Text("Default path", defaultPath, "");
    v.Record("Default archive", defaultArchive);
    // Stored along with the jobs so that numbering continues after a restart instead of handing
    // out ids used before.
    v.Dword("Next job ID", nextJobId, 0);
}

void CDataOutputSettings::SetDefaults() {
    CSettings::SetDefaults();
    defaultArchive.appendTime = false;
    defaultArchive.byDate = true;
    defaultArchive.byTime = true;
    jobs.clear();
}

CSettings& CDataOutputSettings::CopyFrom(const CSettings& other) {
    const auto* source = dynamic_cast<const CDataOutputSettings*>(&other);
    if (!source || source == this) return *this;
    CSettings::CopyFrom(other);
    jobs.clear();
    for (const auto& job : source->jobs) {
        try {
            // The copies are made by this object's CreateJob, so they are of its kind, not of the
            // source's. A kind that makes no jobs ends the loop at once, and lack of memory leaves
            // the jobs copied so far.
            std::unique_ptr<CDataOutputJob> copy(CreateJob());
            if (!copy) break;
            copy->CopyFrom(*job);
            jobs.push_back(std::move(copy));
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    return *this;
}

bool CDataOutputSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    auto base = [&](HKEY key) { return CSettings::Load(nullptr, {}, setDefaultsFirst, key); };
    return WithKey(parent, subKey, openKey, base, [this](HKEY key) {
        jobs.clear();
        HKEY jobsKey = nullptr;
        // A Jobs key that can't be opened counts as an empty list, not as a failure; settings that
        // were never saved have none.
        if (OpenRegistryKey(key, "Jobs", &jobsKey, nullptr, false) != kRegSuccess) return true;
        bool ok = true;
        // The sub-key name just locates the job; its id comes from the "ID" value. Jobs are listed
        // as the registry enumerates them, because their position in the list isn't stored.
        for (const std::string& name : SubKeyNames(jobsKey)) {
            std::unique_ptr<CDataOutputJob> job(CreateJob());
            if (!job) {
                ok = false;
                break;
            }
            // A job that loaded with errors is still added. Dropping it would make the next Save
            // treat its sub-key as stale and delete it.
            if (!job->Load(jobsKey, name, true, nullptr)) ok = false;
            jobs.push_back(std::move(job));
        }
        CloseRegistryKey(jobsKey);
        return ok;
    });
}

bool CDataOutputSettings::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    auto base = [&](HKEY key) { return CSettings::Save(nullptr, {}, key); };
    return WithKey(parent, subKey, openKey, base, [this](HKEY key) {
        HKEY jobsKey = nullptr;
        if (OpenRegistryKey(key, "Jobs", &jobsKey, nullptr, true) != kRegSuccess) return false;
        bool ok = true;
        std::set<std::string> written;
        for (const auto& job : jobs) {
            // The id is the sub-key name, so ids must be unique within the list: two jobs with one
            // id would write over each other.
            const std::string name = std::to_string(job->id);
            written.insert(name);
            if (!job->Save(jobsKey, name, nullptr)) ok = false;
        }
        if (!RemoveStaleSubKeys(jobsKey, written)) ok = false;
        CloseRegistryKey(jobsKey);
        return ok;
    });
}

std::string CDataOutputSettings::GetJobTitle(size_t position) const {
    const CDataOutputJob* job = GetJob(position);
    return job ? job->GetTitle() : std::string();
}

std::string CDataOutputSettings::GetJobDescription(size_t position) const {
    const CDataOutputJob* job = GetJob(position);
    return job ? job->GetDescription() : std::string();
}

// The list owns the job. The returned pointer survives later additions, since the vector moves
// just the owning pointers, but ends with the job's deletion or with a Load, CopyFrom or
// SetDefaults that clears the list.
CDataOutputJob* CDataOutputSettings::AddJob(const CDataOutputJob* source) {
    std::unique_ptr<CDataOutputJob> job(CreateJob());
    if (!job) return nullptr;
    if (source) job->CopyFrom(*source);
    // Must follow CopyFrom, which works on the described values, the id among them. With nextJobId
    // at 5 the job gets 5 and the counter moves to 6.
    job->id = nextJobId++;
    jobs.push_back(std::move(job));
    return jobs.back().get();
}

bool CDataOutputSettings::EditJob(size_t position) {
    CDataOutputJob* job = GetJob(position);
    if (!job) return false;
    // The old id is recorded before it is replaced. A job with id 3 and nextJobId at 7 becomes job
    // 7 with earlier id 3; a second edit makes it 8 with earlier ids 3 and 7.
    job->earlierIds.insert(job->id);
    job->id = nextJobId++;
    return true;
}

// Looks at earlier ids alone, so a job's present id isn't found here. The first match in list
// order is returned, and the list keeps ownership.
const CDataOutputJob* CDataOutputSettings::FindJobEditedFrom(uint32_t id) const {
    for (const auto& job : jobs)
        if (job && job->earlierIds.count(id)) return job.get();
    return nullptr;
}

// Later jobs move down one position, so positions held by a caller are out of date afterwards.
// nextJobId stays as it is, which keeps the deleted id from being given out again.
bool CDataOutputSettings::DeleteJob(size_t position) {
    if (!GetJob(position)) return false;
    jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(position));
    return true;
}

void CDataOutputSettings::DeleteAllJobs() { jobs.clear(); }

// --- CDataOutputSettingsType --------------------------------------------------------------------

CDataOutputSettingsType::CDataOutputSettingsType(std::string name) : name_(std::move(name)) {
    CDataOutputSettingsType::SetDefaults();
}

void CDataOutputSettingsType::DescribeValues(CSettingsValues& v) {
    CSettings::DescribeValues(v);
    v.Flag("Enabled", enabled, true);
}

// Resets the outputs in place and doesn't remove them, so the set of output kinds and their order
// survive.
void CDataOutputSettingsType::SetDefaults() {
    CSettings::SetDefaults();
    for (auto& [id, output] : outputs_) output->SetDefaults();
}

CSettings& CDataOutputSettingsType::CopyFrom(const CSettings& other) {
    const auto* source = dynamic_cast<const CDataOutputSettingsType*>(&other);
    if (!source || source == this) return *this;
    CSettings::CopyFrom(other);
    // Merges by id: kinds missing here are added, kinds that only this object has stay as they
    // were, and an id without a registered maker is skipped.
    for (int32_t id : source->order_)
        if (CDataOutputSettings* mine = GetOrAddOutput(id)) mine->CopyFrom(*source->outputs_.at(id));
    return *this;
}

bool CDataOutputSettingsType::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    auto base = [&](HKEY key) { return CSettings::Load(nullptr, {}, setDefaultsFirst, key); };
    return WithKey(parent, subKey, openKey, base,
                   [&](HKEY key) { return LoadChildren(key, "Outputs", outputs_, setDefaultsFirst); });
}

bool CDataOutputSettingsType::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    auto base = [&](HKEY key) { return CSettings::Save(nullptr, {}, key); };
    return WithKey(parent, subKey, openKey, base,
                   [&](HKEY key) { return SaveChildren(key, "Outputs", order_, outputs_); });
}

// outputs_ and order_ must change together, since Save and CopyFrom walk order_ and look up
// outputs_. An id that can't be created leaves both untouched and gives null.
CDataOutputSettings* CDataOutputSettingsType::GetOrAddOutput(int32_t outputTypeId) {
    if (CDataOutputSettings* existing = FindOutput(outputTypeId)) return existing;
    std::unique_ptr<CDataOutputSettings> created(CreateDataOutputSettings(outputTypeId));
    if (!created) return nullptr;
    order_.push_back(outputTypeId);
    return (outputs_[outputTypeId] = std::move(created)).get();
}

CDataOutputSettings* CDataOutputSettingsType::FindOutput(int32_t outputTypeId) const {
    auto it = outputs_.find(outputTypeId);
    return it == outputs_.end() ? nullptr : it->second.get();
}

// An unknown output kind and a position past the last job both give an empty string.
std::string CDataOutputSettingsType::GetJobTitle(int32_t outputTypeId, size_t position) const {
    const CDataOutputSettings* output = FindOutput(outputTypeId);
    return output ? output->GetJobTitle(position) : std::string();
}

std::string CDataOutputSettingsType::GetJobDescription(int32_t outputTypeId, size_t position) const {
    const CDataOutputSettings* output = FindOutput(outputTypeId);
    return output ? output->GetJobDescription(position) : std::string();
}

// --- CDataOutputSettingsArray -------------------------------------------------------------------

CDataOutputSettingsArray::CDataOutputSettingsArray() { CDataOutputSettingsArray::SetDefaults(); }

void CDataOutputSettingsArray::DescribeValues(CSettingsValues& v) {
    CSettings::DescribeValues(v);
    // This switch is off by default, while those of the file types, output kinds and jobs are on.
    v.Flag("Enabled", enabled, false);
}

void CDataOutputSettingsArray::SetDefaults() {
    CSettings::SetDefaults();
    for (auto& [code, type] : types_) type->SetDefaults();
}

CSettings& CDataOutputSettingsArray::CopyFrom(const CSettings& other) {
    const auto* source = dynamic_cast<const CDataOutputSettingsArray*>(&other);
    if (!source || source == this) return *this;
    CSettings::CopyFrom(other);
    // Merges as the file type level does: types known only to this object are kept, and each
    // shared one passes the copy down to its outputs.
    for (int32_t code : source->order_)
        if (CDataOutputSettingsType* mine = GetOrAddType(code, {})) mine->CopyFrom(*source->types_.at(code));
    return *this;
}

bool CDataOutputSettingsArray::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    auto base = [&](HKEY key) { return CSettings::Load(nullptr, {}, setDefaultsFirst, key); };
    return WithKey(parent, subKey, openKey, base,
                   [&](HKEY key) { return LoadChildren(key, "File types", types_, setDefaultsFirst); });
}

bool CDataOutputSettingsArray::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    auto base = [&](HKEY key) { return CSettings::Save(nullptr, {}, key); };
    return WithKey(parent, subKey, openKey, base,
                   [&](HKEY key) { return SaveChildren(key, "File types", order_, types_); });
}

// name counts only when the type is new; an existing type is returned with the name it has. The
// array keeps ownership, and the order of first calls becomes the order of TypeCodes and of
// saving.
CDataOutputSettingsType* CDataOutputSettingsArray::GetOrAddType(int32_t fileTypeCode, const std::string& name) {
    if (CDataOutputSettingsType* existing = FindType(fileTypeCode)) return existing;
    order_.push_back(fileTypeCode);
    return (types_[fileTypeCode] = std::make_unique<CDataOutputSettingsType>(name)).get();
}

CDataOutputSettingsType* CDataOutputSettingsArray::FindType(int32_t fileTypeCode) const {
    auto it = types_.find(fileTypeCode);
    return it == types_.end() ? nullptr : it->second.get();
}

}  // namespace halvarn
