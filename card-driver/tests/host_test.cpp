// The tq500drv host as the card library meets it: endpoints, handles and request-level refusals.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "card-driver/tests/host_process.h"
#include "platform/guid.h"
#include "tq500_ioctl.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/runtime_dir.h"

namespace {

// Each test gets its own runtime directory for the host's endpoints, log and card state.
struct Host : testing::Test {
  std::unique_ptr<testsupport::RuntimeDir> dir = std::make_unique<testsupport::RuntimeDir>();
};

// With no --card options the host publishes at least four cards. They are listed with instance
// numbers 0, 1, 2 and so on, each has the card interface GUID as its setup class, and each opens.
TEST_F(Host, DefaultCardsArePublishedInInstanceOrderAndStopCleanly) {
  host::Process drv(dir->path().string(), {});
  ASSERT_TRUE(drv.waitForDevices(4)) << drv.output();
  auto list = platform::listDeviceInterfaces(testsupport::cardInterfaceGuid());
  for (unsigned i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].instance, i);
    EXPECT_EQ(list[i].setupClass, testsupport::cardInterfaceGuid());
    auto handle = platform::DeviceHandle::open(list[i].path);
    EXPECT_TRUE(handle) << "card " << i;
  }
  // The host reports its cards once all are published; a lister may see the endpoints first.
  std::string out;
  EXPECT_TRUE(testsupport::eventually([&] {
    out = drv.output();
    return out.find("card(s) published") != std::string::npos;
  })) << out;
  // Each default model must appear in the host's report.
  for (const char* part : {"TQ500 on a 9030", "TQ500 on a strided", "WZL500", "HRB500"})
    EXPECT_NE(out.find(part), std::string::npos) << out;
  // A SIGTERM stop exits with 0, and every published endpoint is gone afterwards.
  EXPECT_EQ(drv.stop(SIGTERM), 0);
  EXPECT_TRUE(platform::listDeviceInterfaces(testsupport::cardInterfaceGuid()).empty());
}

// A link planted as the runtime directory's devices folder, as an interface's folder in it, or as
// the folder of the simulated cards' state, would take the endpoints or the cards' files into the
// folder it names: the host refuses to start instead.
TEST_F(Host, APlantedLinkForItsFoldersIsRefused) {
  const std::filesystem::path elsewhere = dir->path() / "elsewhere";
  const std::filesystem::path devices = dir->path() / "devices";
  const std::filesystem::path interface = devices / platform::toString(testsupport::cardInterfaceGuid());
  const std::filesystem::path cards = dir->path() / "cards";
  // Each round plants one link to an empty folder and expects exit status 1, a message about the
  // symbolic link, and the target still empty. It then removes everything so the next round starts
  // clean.
  for (const std::filesystem::path& planted : {devices, interface, cards}) {
    SCOPED_TRACE(planted.filename().string());
    std::filesystem::create_directories(elsewhere);
    // The parent must exist as a real folder first; for the interface round that is the devices
    // folder.
    std::filesystem::create_directories(planted.parent_path());
    std::filesystem::create_directory_symlink(elsewhere, planted);
    host::Process drv(dir->path().string(), {"--card", "9030:1"});
    EXPECT_EQ(drv.waitExit(), 1);
    EXPECT_NE(drv.output().find("symbolic link"), std::string::npos) << drv.output();
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    std::filesystem::remove_all(devices);
    std::filesystem::remove_all(cards);
    std::filesystem::remove_all(elsewhere);
  }
}

// The setup class is written under a temporary name beside the endpoint, then renamed into place:
// a link planted under that name, to a file or to none, is not written through.
TEST_F(Host, APlantedLinkForTheSetupClassIsNotWrittenThrough) {
  const std::filesystem::path interface =
      dir->path() / "devices" / platform::toString(testsupport::cardInterfaceGuid());
  const std::filesystem::path victim = dir->path() / "victim";
  const std::filesystem::path missing = dir->path() / "missing";
  std::filesystem::create_directories(interface);
  for (const std::filesystem::path& target : {victim, missing}) {
    SCOPED_TRACE(target.filename().string());
    {
      std::ofstream(victim) << "untouched\n";
    }
    // The link takes the temporary name used for the setup class. With the missing target it
    // dangles.
    std::filesystem::create_symlink(target, interface / "0.class.tmp");
    host::Process drv(dir->path().string(), {"--card", "9030:1"});
    ASSERT_TRUE(drv.waitForDevices(1)) << drv.output();
    const auto list = platform::listDeviceInterfaces(testsupport::cardInterfaceGuid());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].setupClass, testsupport::cardInterfaceGuid());
    // The victim keeps its text, nothing is created where the dangling link points, and 0.class is
    // a regular entry, not the planted link renamed into place.
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "untouched\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(missing)));
    EXPECT_FALSE(std::filesystem::is_symlink(interface / "0.class"));
    EXPECT_EQ(drv.stop(SIGTERM), 0);
    // Removed so that the next round's create_symlink, which throws if the name exists, can plant
    // again.
    std::filesystem::remove(interface / "0.class.tmp");
  }
}

// SIGINT ends the host with status 0, as SIGTERM does.
TEST_F(Host, SigintStopsItToo) {
  host::Process drv(dir->path().string(), {"--card", "strided:7"});
  ASSERT_TRUE(drv.waitForDevices(1)) << drv.output();
  EXPECT_EQ(drv.stop(SIGINT), 0);
}

// A card spec is kind:switch with optional fields; device= and subsys= replace the card's PCI
// identity. Only the first card, which keeps its default identity, opens. The other two stay
// listed but refuse opens, and the host reports their preparation failure with that status.
TEST_F(Host, UnrecognisedIdentitiesStayPresentButRefuseOpens) {
  host::Process drv(dir->path().string(),
                    {"--card", "9030:1", "--card", "9050:2:device=0x1234", "--card", "strided:3:subsys=0xC101"});
  ASSERT_TRUE(drv.waitForDevices(3)) << drv.output();
  auto list = platform::listDeviceInterfaces(testsupport::cardInterfaceGuid());
  EXPECT_TRUE(platform::DeviceHandle::open(list[0].path));
  EXPECT_FALSE(platform::DeviceHandle::open(list[1].path));
  EXPECT_FALSE(platform::DeviceHandle::open(list[2].path));
  // The host writes its report on its own time; the refusal may reach us first.
  EXPECT_TRUE(testsupport::eventually(
      [&] { return drv.output().find("preparation failed (0xC0000058)") != std::string::npos; }))
      << drv.output();
}

// Each case gives too small an input or output, or an unknown code. The request fails, the listed
// status comes back, and returned drops from 99 to 0. out gets one spare byte so its pointer is
// valid even for a declared length of 0.
TEST_F(Host, RequestLevelRefusalsTravelAsStatuses) {
  host::Process drv(dir->path().string(), {"--card", "9030:1", "--card", "strided:2"});
  ASSERT_TRUE(drv.waitForDevices(2)) << drv.output();
  for (const auto& entry : platform::listDeviceInterfaces(testsupport::cardInterfaceGuid())) {
    auto h = platform::DeviceHandle::open(entry.path);
    ASSERT_TRUE(h);
    struct Case {
      uint32_t code;
      uint32_t in;
      uint32_t out;
      NTSTATUS status;
    };
    for (Case c : {Case{tq500::IOCTL_TQ500_GET_DRIVER_VERSION, 0, 0, STATUS_BUFFER_TOO_SMALL},
                   Case{tq500::IOCTL_TQ500_GET_BOARD_INFO, 0, 15, STATUS_BUFFER_TOO_SMALL},
                   Case{tq500::IOCTL_TQ500_DPRAM_WRITE_DWORD, 11, 1, STATUS_BUFFER_TOO_SMALL},
                   Case{tq500::IOCTL_TQ500_SEND_MSG, 16, 1, STATUS_INVALID_BUFFER_SIZE},
                   Case{0x222FFC, 4, 4, STATUS_INVALID_DEVICE_REQUEST}}) {
      std::vector<uint8_t> in(c.in, 1), out(c.out + 1, 0);
      uint32_t returned = 99;
      NTSTATUS status = 0;
      EXPECT_FALSE(h->control(c.code, in.data(), c.in, out.data(), c.out, &returned, &status));
      EXPECT_EQ(status, c.status) << std::hex << c.code;
      EXPECT_EQ(returned, 0u);
    }
  }
}

// Each malformed option makes the host exit nonzero with a message naming the problem. Examples
// are switch 16, a non-digit or a leading space, an empty or over-16-bit subsys, an unknown model,
// or two cards on one switch number. --help exits with 0 and describes --card SPEC.
TEST(HostOptions, BadOptionsExitWithAMessage) {
  testsupport::RuntimeDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option"},
      {{"--card"}, "needs a value"},
      {{"--card", "isa:1"}, "unknown kind"},
      {{"--card", "9030:16"}, "switch number"},
      {{"--card", "9030:x"}, "switch number"},
      {{"--card", "9030: 1"}, "switch number"},
      {{"--card", "9030:1:subsys=0x"}, "subsys"},
      {{"--card", "9030:1:ABC500"}, "unknown model"},
      {{"--card", "9030:1:subsys=0x1FFFF"}, "subsys"},
      {{"--card", "9030:1", "--card", "strided:1"}, "two cards with switch number 1"},
  };
  for (const auto& c : cases) {
    host::Process drv(dir.path().string(), c.args);
    EXPECT_NE(drv.waitExit(), 0);
    EXPECT_NE(drv.output().find(c.message), std::string::npos) << drv.output();
  }
  host::Process help(dir.path().string(), {"--help"});
  EXPECT_EQ(help.waitExit(), 0);
  EXPECT_NE(help.output().find("--card SPEC"), std::string::npos);
}

}  // namespace
