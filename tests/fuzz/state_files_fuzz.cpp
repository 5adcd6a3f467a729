// tests/fuzz/state_files_fuzz.cpp - the list and state files the server
// reads from its store folder: the first byte picks the file, the rest is
// its content. IP range lists, box pattern lists, the DNS and MX cache
// files, the flood detector's "dosip.dat" and its exempt list.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/box_list.h"
#include "core/common/ip_range_list.h"
#include "protocols/dns_cache.h"
#include "protocols/dos_detector.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

enum FileKind { kIpRanges, kBoxList, kDnsCacheFile, kMxCacheFile, kDosBlocked, kDosExempt, kFileKinds };

// A clean folder for this input's file.
std::string InputFolder() {
  const std::string folder = FuzzFolder() + "/state";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % kFileKinds;
  const std::string folder = InputFolder();
  const char* names[kFileKinds] = {"iplist.dat", "fromallowlist.dat", "dnscache.dat",
                                   "mxcache.dat", "dosip.dat",         "allowdosip.dat"};
  if (!FuzzWriteFile(folder + "/" + names[kind], data + 1, size - 1)) FuzzSetupFailed("state file");
  switch (kind) {
    case kIpRanges: {
      CIpRangeList list;
      list.SetFileName(folder + "/" + names[kind]);
      list.Load();
      for (int i = 0; i < list.GetCount(); ++i) list.ContainsHostOrder(0x7F000001u + static_cast<uint32_t>(i));
      break;
    }
    case kBoxList: {
      CBoxRefList list;
      list.SetFolder(folder);
      list.m_fileName = names[kind];
      list.Load();
      list.Find("alice", "example.test");
      break;
    }
    case kDnsCacheFile:
    case kMxCacheFile: {
      CDnsCache cache(DnsCacheSettings{});
      cache.Load(folder);
      cache.PeekMx("example.test");
      cache.DnsEntryCount();
      break;  // the destructor writes both files back
    }
    case kDosBlocked:
    case kDosExempt: {
      CDoSDetector detector;
      detector.SetFolder(folder);
      detector.LoadLists();
      platform::SocketAddressV4 peer = platform::MakeSocketAddress("127.0.0.1", 25);
      detector.CheckConnection(peer);
      detector.SaveBlocked();
      break;
    }
  }
  return 0;
}
