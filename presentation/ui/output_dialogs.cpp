/*
 * Keeps a table of dialog makers by output type id and runs the add, edit and delete operations on
 * an output's jobs, as well as the editing of its settings. An operation that needs a dialog looks
 * up its maker, creates the dialog, sets it up and runs it through RunOutputDialog. The settings
 * object makes the actual change to its job list only after the dialog or question was accepted.
 * Table and runner are shared by the whole process.
 */
#include "presentation/ui/output_dialogs.h"

#include <map>
#include <memory>

#include "foundation/ui/message_box.h"
#include "platform/format.h"
#include "presentation/output_settings.h"
#include "presentation/ui/data_output_job_dlg.h"
#include "presentation/ui/data_output_settings_dlg.h"

namespace halvarn {

namespace {

// Either maker may be empty, so a found entry does not yet mean that the wanted dialog exists; the
// create functions test the maker too.
struct Makers {
    OutputJobDlgMaker job;
    OutputSettingsDlgMaker settings;
};

// Registered from the window thread only, as every window is made there.
std::map<int32_t, Makers>& Table() {
    // Built on first use, so a registration made during static initialization finds the table
    // ready.
    static std::map<int32_t, Makers> table;
    return table;
}

OutputDialogRunner& Runner() {
    static OutputDialogRunner runner;
    return runner;
}

// The pointer leads into the map. Adding other entries does not move it, but unregistering this id
// ends its life.
const Makers* Find(const CDataOutputSettings& settings) {
    auto it = Table().find(settings.GetOutputTypeId());
    return it == Table().end() ? nullptr : &it->second;
}

// The position of a job in its settings' list; the list's size when it holds no such job.
size_t PositionOf(const CDataOutputSettings& settings, const CDataOutputJob* job) {
    // Compares addresses, not contents: with three jobs held, the second gives 1 and an equal copy
    // of it gives 3.
    size_t position = 0;
    while (position < settings.jobs.size() && settings.jobs[position].get() != job) ++position;
    return position;
}

}  // namespace

void RegisterOutputDialogs(int32_t settingsId, OutputJobDlgMaker jobDlg, OutputSettingsDlgMaker settingsDlg) {
    // A second registration for the same id replaces both makers, also when one of the new ones is
    // empty.
    Table()[settingsId] = Makers{std::move(jobDlg), std::move(settingsDlg)};
}

void UnregisterOutputDialogs(int32_t settingsId) { Table().erase(settingsId); }

// The caller owns the dialog even when it has a parent; the operations below hold it in a
// unique_ptr.
CDataOutputJobDlg* CreateOutputJobDlg(const CDataOutputSettings& settings, QWidget* parent) {
    const Makers* makers = Find(settings);
    return makers && makers->job ? makers->job(settings, parent) : nullptr;
}

CDataOutputSettingsDlg* CreateOutputSettingsDlg(const CDataOutputSettings& settings, QWidget* parent) {
    const Makers* makers = Find(settings);
    return makers && makers->settings ? makers->settings(settings, parent) : nullptr;
}

OutputDialogRunner SetOutputDialogRunner(OutputDialogRunner runner) {
    OutputDialogRunner previous = std::move(Runner());
    // Assigned at once, because a moved-from std::function is left in an unspecified state.
    Runner() = std::move(runner);
    return previous;
}

int RunOutputDialog(CSettingsDlg& dialog) {
    if (!Runner()) return dialog.exec();
    // Set beforehand so that a runner which never closes the dialog gets Rejected as the answer;
    // hiding it afterwards covers the same case.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    Runner()(dialog);
    dialog.hide();
    return dialog.result();
}

// Works on a scratch job that is freed on return, so the pointer to keep is the one AddJob
// answers. Nothing joins the settings until the last line.
CDataOutputJob* AddOutputJob(CDataOutputSettings& settings, const CDataOutputJob* source, CAvailableData* tree,
                             int32_t fileTypeCode, bool interactive, QWidget* parent) {
    std::unique_ptr<CDataOutputJob> job(settings.CreateJob());
    if (!job) return nullptr;
    // Copied before the dialog is set up, so that it opens with the source's values.
    if (source) job->CopyFrom(*source);
    if (interactive) {
        std::unique_ptr<CDataOutputJobDlg> dialog(CreateOutputJobDlg(settings, parent));
        if (!dialog) {
            ShowMessageBox(parent, StrFormat("A new %s output cannot be added.", settings.GetKindName().c_str()),
                           MessageIcon::kError);
            return nullptr;
        }
        // A failed SetUp keeps the dialog from being shown and ends like a cancelled one, without
        // a message.
        if (!dialog->SetUp(tree, fileTypeCode, &settings, job.get()) || RunOutputDialog(*dialog) != QDialog::Accepted)
            return nullptr;
    }
    // The settings' own AddJob gives the copy its id and appends it.
    return settings.AddJob(job.get());
}

// The dialog receives the held job itself, not a copy as in AddOutputJob. Without interactive only
// the last line acts.
bool EditOutputJob(CDataOutputSettings& settings, CDataOutputJob* job, CAvailableData* tree, int32_t fileTypeCode,
                   bool interactive, QWidget* parent) {
    const size_t position = PositionOf(settings, job);
    if (!job || position >= settings.jobs.size()) return false;
    if (interactive) {
        std::unique_ptr<CDataOutputJobDlg> dialog(CreateOutputJobDlg(settings, parent));
        if (!dialog) {
            ShowMessageBox(parent, StrFormat("The %s output cannot be edited.", settings.GetKindName().c_str()),
                           MessageIcon::kError);
            return false;
        }
        if (!dialog->SetUp(tree, fileTypeCode, &settings, job) || RunOutputDialog(*dialog) != QDialog::Accepted)
            return false;
    }
    return settings.EditJob(position);
}

bool DeleteOutputJob(CDataOutputSettings& settings, const CDataOutputJob* job, bool askFirst, QWidget* parent) {
    // Null or a job of other settings is refused before the question is asked.
    const size_t position = PositionOf(settings, job);
    if (!job || position >= settings.jobs.size()) return false;
    if (askFirst && ShowMessageBox(parent, "Are you sure you want to delete the selected output?",
                                   MessageIcon::kQuestion, MessageButtons::kYesNo) != kIdYes)
        return false;
    return settings.DeleteJob(position);
}

bool EditOutputSettings(CDataOutputSettings& settings, CAvailableData* tree, QWidget* parent) {
    // A kind that has no settings dialog is turned away quietly; the message below is for one that
    // says it has a dialog but has no maker registered.
    if (!settings.HasSettingsDialog()) return false;
    std::unique_ptr<CDataOutputSettingsDlg> dialog(CreateOutputSettingsDlg(settings, parent));
    if (!dialog) {
        ShowMessageBox(parent, StrFormat("The %s settings cannot be changed.", settings.GetKindName().c_str()),
                       MessageIcon::kError);
        return false;
    }
    return dialog->SetUp(tree, &settings) && RunOutputDialog(*dialog) == QDialog::Accepted;
}

}  // namespace halvarn
