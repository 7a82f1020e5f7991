#pragma once
// "Decryption settings": the GK-2A decryption key table (count, validity start, import time)
// and the import of a new table from an Encryption Key Message file with the station's MAC
// address. Runs modally on its own copy of a decryptor; the owner takes the copy back only
// after OK. The MAC address is typed as six pairs of hexadecimal digits and never logged.
#include <functional>
#include <memory>
#include <string>

#include "foundation/ui/sticky_dlg.h"
#include "session/coms_xrit_decryptor.h"

class QLabel;
class QString;
class QLineEdit;
class QPushButton;

namespace halvarn {

class CToolTipManager;

class CCOMSXRITDecryptionSettingsDlg : public CModalSettingsDlg {
    Q_OBJECT
public:
    // Where the key issuer registers stations.
    static constexpr const char* kRegistrationSite = "https://nmsc.kma.go.kr/";
    // The texts of a time as the window shows it, "Never"/"Unknown" when it is not set.
    static std::string FormatTime(const CTimeEx& time, const char* unset);

    explicit CCOMSXRITDecryptionSettingsDlg(QWidget* parent = nullptr);
    ~CCOMSXRITDecryptionSettingsDlg() override;

    CCOMSXRITDecryptor& GetDecryptor() { return decryptor_; }
    void SetDecryptor(const CCOMSXRITDecryptor& decryptor) { decryptor_.CopyFrom(decryptor); }

    // The open-file chooser of "Choose..." (title, current path; true with a choice); tests
    // replace it. By default Qt's file dialog.
    using FileChooser = std::function<bool(QWidget*, const std::string& title, const std::string& initial, std::string*)>;
    void SetFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }
    // Opens the registration site; by default the desktop's web browser.
    void SetLinkOpener(std::function<bool(const std::string&)> opener) { linkOpener_ = std::move(opener); }

    void ShowValues() override;
    bool ReadValues() override;
    void InitControls() override;
    void UpdateControlStates() override;

    void OnChooseFile();
    void OnImport();
    void OnOpenRegistrationSite();
    // Leaving a MAC field: at most two characters after trimming spaces, in upper case.
    void TidyMACField(int index);
    // An address of twelve hexadecimal digits (separators allowed) put into the six boxes;
    // false, and nothing changed, for any other text.
    bool SpreadMACAddress(const QString& text);
    // The hint shown below a refused import's reason.
    static std::string LikelyImportFault(const std::string& error);
    // The six fields joined (empty unless every one holds two characters).
    std::string GetTypedMACAddress() const;

    struct Controls {
        QLabel* keys;
        QLabel* validFrom;
        QLabel* imported;
        QLabel* link;
        QLineEdit* file;
        QPushButton* choose;
        QLineEdit* mac[6];
        QPushButton* import;
        QPushButton* ok;
        QPushButton* cancel;
    };
    const Controls& GetControls() const { return c_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowDatabase();
    void OnMACFieldEdited(int index);

    Controls c_{};
    CCOMSXRITDecryptor decryptor_;
    std::unique_ptr<CToolTipManager> tips_;
    FileChooser fileChooser_;
    std::function<bool(const std::string&)> linkOpener_;
};

}  // namespace halvarn
