#pragma once
// The dialogs of the output kinds and the operations that run them. The output settings live
// in the engine, which knows no windows: each kind's user-interface library registers its job
// and settings dialogs here by its settings' output-type id, and the presentation layer's page
// adds, edits and deletes jobs and edits settings through these operations.
#include <cstdint>
#include <functional>

class QWidget;

namespace halvarn {

class CAvailableData;
class CDataOutputJob;
class CDataOutputJobDlg;
class CDataOutputSettings;
class CDataOutputSettingsDlg;
class CSettingsDlg;

using OutputJobDlgMaker = std::function<CDataOutputJobDlg*(const CDataOutputSettings& settings, QWidget* parent)>;
using OutputSettingsDlgMaker = std::function<CDataOutputSettingsDlg*(const CDataOutputSettings& settings, QWidget* parent)>;

// The dialogs of the kind whose settings have this output-type id (an empty maker: none).
void RegisterOutputDialogs(int32_t settingsId, OutputJobDlgMaker jobDlg, OutputSettingsDlgMaker settingsDlg);
void UnregisterOutputDialogs(int32_t settingsId);
// New dialogs of the settings' kind; null when it has none.
CDataOutputJobDlg* CreateOutputJobDlg(const CDataOutputSettings& settings, QWidget* parent = nullptr);
CDataOutputSettingsDlg* CreateOutputSettingsDlg(const CDataOutputSettings& settings, QWidget* parent = nullptr);

// Runs a dialog modally and answers its result. A runner set here replaces the modal loop
// (tests): it gets the shown dialog, works its controls and closes it; the dialog's result is
// then the answer. An empty runner restores the modal loop; the previous runner is answered.
using OutputDialogRunner = std::function<void(CSettingsDlg& dialog)>;
OutputDialogRunner SetOutputDialogRunner(OutputDialogRunner runner);
int RunOutputDialog(CSettingsDlg& dialog);

// Adds a job (a copy of source when given). With interactive, the kind's job dialog edits it
// first: a kind without one says "A new %s output cannot be added.", and a cancelled dialog
// adds nothing. The job then takes the next job id. Answers the job added, or null.
CDataOutputJob* AddOutputJob(CDataOutputSettings& settings, const CDataOutputJob* source, CAvailableData* tree,
                             int32_t fileTypeCode, bool interactive, QWidget* parent = nullptr);
// Edits a job of the settings; on OK (or at once without interactive) the job takes the next
// job id, so that its production starts afresh. False when nothing changed.
bool EditOutputJob(CDataOutputSettings& settings, CDataOutputJob* job, CAvailableData* tree, int32_t fileTypeCode,
                   bool interactive, QWidget* parent = nullptr);
// Deletes a job of the settings, after "Are you sure...?" when askFirst.
bool DeleteOutputJob(CDataOutputSettings& settings, const CDataOutputJob* job, bool askFirst, QWidget* parent = nullptr);
// The kind's own settings dialog; false without one or when it was cancelled.
bool EditOutputSettings(CDataOutputSettings& settings, CAvailableData* tree, QWidget* parent = nullptr);

}  // namespace halvarn
