// The data link settings page under the access lock and the access levels: with the page
// locked, or "Ingest data" cleared, nothing but "Ingest data" can be used (and under the lock
// not that either); "Calibration..." also needs a level above Normal and a stopped ingester.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "pipeline/ccsds_data_link_settings.h"
#include "pipeline/ui/data_link_settings_dlg.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

// Every control of the page the operator could use, as far as it is shown.
std::vector<QWidget*> InputControls(QWidget* page) {
    std::vector<QWidget*> controls;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        const bool input = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                           qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w);
        // A combo box's own line edit and buttons belong to it.
        if (input && w->isVisibleTo(page) && !qobject_cast<QComboBox*>(w->parentWidget())) controls.push_back(w);
    }
    return controls;
}

TEST(DataLinkSettingsDlgLock, LockLevelAndIngestDataTable) {
    test::UiApp();
    const struct {
        bool ingest, locked;
        int level;
        bool stopped;
        bool calibration;  // "Calibration..." enabled
    } rows[] = {
        {true, false, kAccessNormal, true, false},   {true, false, kAccessAdvanced, true, true},
        {true, false, kAccessEngineer, true, true},  {true, false, kAccessEngineer, false, false},
        {true, true, kAccessEngineer, true, false},  {false, false, kAccessEngineer, true, false},
        {false, true, kAccessEngineer, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "ingest " << r.ingest << " locked " << r.locked << " level " << r.level
                                        << " stopped " << r.stopped);
        // A receiver with a synthesiser to calibrate (kind 7) on the USB LRIT interface.
        CGOESLRITDataLinkLayerSettings record;
        record.m_bIngestData = r.ingest;
        record.m_nReceiverKind = 7;
        record.CreateReceiverSettings();
        CGOESLRITDataLinkLayerSettingsDlg page;
        page.SetSerialPortLister([] { return DeviceList{{"/dev/ttyS0", "/dev/ttyS0"}}; });
        page.SetSourceDeviceLister([](const CIngestDeviceSettings&) { return DeviceList{{"1-1.4", "USB 1-1.4"}}; });
        page.GetValuesFrom(record);
        page.Create();
        page.show();
        page.ShowValues();
        page.SetIngesterStopped(r.stopped);
        page.SetAccessLevel(r.level);
        page.SetLocked(r.locked);
        const auto& c = page.GetControls();
        ASSERT_TRUE(c.calibration->isVisibleTo(&page));
        EXPECT_EQ(c.ingestData->isEnabled(), !r.locked);
        EXPECT_EQ(c.calibration->isEnabled(), r.calibration);
        const bool editable = r.ingest && !r.locked;
        EXPECT_EQ(c.receiver->isEnabled(), editable);
        EXPECT_EQ(c.dataSource->isEnabled(), editable);
        const std::vector<QWidget*> controls = InputControls(&page);
        ASSERT_GE(controls.size(), 8u) << "the receiver's, the data source's and the device's controls";
        if (!editable) {
            for (QWidget* w : controls) {
                if (w == c.ingestData) continue;
                EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
            }
        }
    }
}

}  // namespace
}  // namespace halvarn
