#pragma once
// The page class of every ingester id. Each class says which ingester it creates and which
// mission classes it uses for its settings copies, its presentation status copy and its
// settings pages (the rest gets the default of CIngesterDlg's set-up); intermediate classes
// hold what several missions share: the DVB pages hide the reception controls, the received
// stream pages show the frame synchronisation light and the APID list, the GK-2A and COMS
// pages hand the decryption keys between their session page and settings copy. The classes
// add no members of their own.
#include <string>

#include "app/ui/pellmore_dlg.h"

namespace halvarn {

// ---- EUMETCast (DVB) ------------------------------------------------------------------------

class CEUMETCastIngesterDlg : public CPellmoreDlg {
public:
    CEUMETCastIngesterDlg(int id, const std::string& temporaryFolder, QWidget* parent = nullptr);
    void InitControls() override;
};

class CEUMETCastLRITIngesterDlg : public CEUMETCastIngesterDlg {
public:
    explicit CEUMETCastLRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent = nullptr);
};

class CEUMETCastHRITIngesterDlg : public CEUMETCastIngesterDlg {
public:
    explicit CEUMETCastHRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent = nullptr);
};

class CEUMETCastSAFIngesterDlg : public CIngesterDlg {
public:
    explicit CEUMETCastSAFIngesterDlg(const std::string& temporaryFolder, QWidget* parent = nullptr);
    void InitControls() override;
    bool UpdateLatestData(CAvailableDataProduct* product, bool pictureShown, bool textShown) override;
};

class CEUMETCastMTGFCIIngesterDlg : public CIngesterDlg {
public:
    explicit CEUMETCastMTGFCIIngesterDlg(const std::string& temporaryFolder, QWidget* parent = nullptr);
    void InitControls() override;
    bool UpdateLatestData(CAvailableDataProduct* product, bool pictureShown, bool textShown) override;
};

// Lightning products have details only, no preview.
class CEUMETCastMTGLIIngesterDlg : public CIngesterDlg {
public:
    explicit CEUMETCastMTGLIIngesterDlg(const std::string& temporaryFolder, QWidget* parent = nullptr);
    void InitControls() override;
};

// ---- HimawariCast (DVB) ---------------------------------------------------------------------

class CHimawariCastPellmoreDlg : public CPellmoreDlg {
public:
    CHimawariCastPellmoreDlg(int id, const std::string& temporaryFolder, QWidget* parent = nullptr);
    void InitControls() override;
};

class CHimawariCastLRITIngesterDlg : public CHimawariCastPellmoreDlg {
public:
    explicit CHimawariCastLRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent = nullptr);
};

class CHimawariCastHRITIngesterDlg : public CHimawariCastPellmoreDlg {
public:
    explicit CHimawariCastHRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent = nullptr);
};

// ---- Received CCSDS streams -----------------------------------------------------------------

class CCCSDSIngesterDlg : public CPellmoreDlg {
public:
    CCCSDSIngesterDlg(int id, const std::string& temporaryFolder, QWidget* parent = nullptr);
    // Makes the received stream's status copies (frame processor and APID figures) first.
    void InitControls() override;
    // Then the light follows the synchronisation flag and the APID list the copy's APIDs.
    void UpdateLayerStatus(bool changedOnly) override;
};

class CGOESLRITIngesterDlg : public CCCSDSIngesterDlg {
public:
    explicit CGOESLRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent = nullptr);
};

class CGOESHRITIngesterDlg : public CCCSDSIngesterDlg {
public:
    explicit CGOESHRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent = nullptr);
};

class CElectroLRITIngesterDlg : public CCCSDSIngesterDlg {
public:
    explicit CElectroLRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent = nullptr);
};

class CElectroHRITIngesterDlg : public CCCSDSIngesterDlg {
public:
    explicit CElectroHRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent = nullptr);
};

// The decryption keys live in the session settings copy and in the session page: "Apply
// settings" (or the page going) hands the page's keys to the ingester, showing the settings
// hands the ingester's keys to the page.
class CGK2APellmoreDlg : public CCCSDSIngesterDlg {
public:
    CGK2APellmoreDlg(int id, const std::string& temporaryFolder, QWidget* parent = nullptr);
    // Goes while its overrides still run, so that the keys pending on the page are applied.
    ~CGK2APellmoreDlg() override;
    void ApplySettings() override;
    void ShowSettings() override;
    bool UpdateLatestData(CAvailableDataProduct* product, bool pictureShown, bool textShown) override;
};

class CGK2ALRITIngesterDlg : public CGK2APellmoreDlg {
public:
    explicit CGK2ALRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent = nullptr);
};

class CGK2AHRITIngesterDlg : public CGK2APellmoreDlg {
public:
    explicit CGK2AHRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent = nullptr);
};

class CGK2AUHRITIngesterDlg : public CGK2APellmoreDlg {
public:
    explicit CGK2AUHRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent = nullptr);
};

// A complete page for a COMS ingester of xRIT files; no id creates it and it creates no
// ingester.
class CCOMSPellmoreDlg : public CCCSDSIngesterDlg {
public:
    CCOMSPellmoreDlg(int id, const std::string& temporaryFolder, QWidget* parent = nullptr);
    // Goes while its overrides still run, so that the keys pending on the page are applied.
    ~CCOMSPellmoreDlg() override;
    void ApplySettings() override;
    void ShowSettings() override;
    bool UpdateLatestData(CAvailableDataProduct* product, bool pictureShown, bool textShown) override;
};

}  // namespace halvarn
