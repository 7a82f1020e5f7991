// The GK-2A transport layers make their files through the service-file makers, telling each
// file its service; the generic xRIT reader stands in while no mission class is registered.
#include <gtest/gtest.h>

#include <memory>

#include "transport/acquired_file.h"
#include "transport/xrit_file.h"
#include "transport/xrit_transport_layers.h"

namespace halvarn {
namespace {

class ServiceFile : public CXRITFile {
public:
    explicit ServiceFile(int32_t service) : service_(service) {}
    int32_t GetServiceCode(bool) override { return service_; }

private:
    int32_t service_;
};

TEST(ServiceFileClass, GK2ALayersTellTheirService) {
    CGK2ALRITTransportLayer lrit;
    CGK2AHRITTransportLayer hrit;
    CGK2AUHRITTransportLayer uhrit;
    // This has to run before the registration below, because it checks what a layer makes while no
    // maker is registered for the class code.
    std::unique_ptr<CAcquiredFile> standIn(lrit.CreateAcquiredFile(nullptr));
    ASSERT_NE(standIn, nullptr);
    EXPECT_EQ(standIn->GetClassCode(), CAcquiredFile::kCOMSXRITFile);
    EXPECT_EQ(dynamic_cast<ServiceFile*>(standIn.get()), nullptr);

    ASSERT_TRUE(RegisterServiceFileClass(CAcquiredFile::kCOMSXRITFile, [](int32_t s) { return new ServiceFile(s); }));
    // The refused call must leave the maker registered above in place, since the loop below still
    // expects ServiceFile objects.
    EXPECT_FALSE(RegisterServiceFileClass(CAcquiredFile::kCOMSXRITFile, nullptr));
    int32_t expected = 0;
    // The order of the layers matters: expected counts up from 0, so LRIT must tell 0, HRIT 1 and
    // UHRIT 2.
    for (CTransportLayer* layer : {static_cast<CTransportLayer*>(&lrit), static_cast<CTransportLayer*>(&hrit),
                                   static_cast<CTransportLayer*>(&uhrit)}) {
        std::unique_ptr<CAcquiredFile> file(layer->CreateAcquiredFile(nullptr));
        ASSERT_NE(dynamic_cast<ServiceFile*>(file.get()), nullptr);
        EXPECT_EQ(file->GetServiceCode(true), expected++);
    }
    UnregisterServiceFileClass(CAcquiredFile::kCOMSXRITFile);
    EXPECT_EQ(CreateServiceFile(CAcquiredFile::kCOMSXRITFile, 0), nullptr);
}

TEST(ServiceFileClass, NamesFromHeadersReduceToOneComponent) {
    EXPECT_EQ(CAcquiredFile::PlainNameComponent("IMG_FD.lrit"), "IMG_FD.lrit");
    EXPECT_EQ(CAcquiredFile::PlainNameComponent("../../etc/passwd"), "passwd");
    EXPECT_EQ(CAcquiredFile::PlainNameComponent("C:\\data\\x.lrit"), "x.lrit");
    EXPECT_EQ(CAcquiredFile::PlainNameComponent("folder/"), "");
    EXPECT_EQ(CAcquiredFile::PlainNameComponent("a/.."), "");
    // The explicit length covers 3 + 1 + 4 characters. One control character empties the whole
    // name instead of being cut out of it.
    EXPECT_EQ(CAcquiredFile::PlainNameComponent(std::string("bad\x01name", 8)), "");
}

}  // namespace
}  // namespace halvarn
