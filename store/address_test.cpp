// store/address_test.cpp - address parsing, writing and lists.
#include "store/address.h"

#include <gtest/gtest.h>

namespace {

// Feeds address text through setters, the parser, copying and lists, and compares what comes back.
// The parser takes a second argument that says whether a domain is required, and the tables pair
// that choice with the wanted result. The tag is followed through parsing, copying and assignment
// because each treats it differently. The list tests rest on the same parsing, but differ in
// whether a refused text still takes a place in the list.
TEST(Address, SettersTrimOnlyTheRightEnd) {
  CAddress address;
  address.SetBox(" Joe ");
  EXPECT_EQ(address.GetBox(), " joe");
  address.SetDomainName("Example.TEST\t");
  EXPECT_EQ(address.GetDomainName(), "example.test");
  address.SetName(" Joe Bloggs  ");
  EXPECT_EQ(address.GetName(), " Joe Bloggs");
  ASSERT_EQ(address.SetInternetEmailAddress(" Joe@Example.TEST ", 1), 1);
  EXPECT_EQ(address.GetBox(), "joe");
  EXPECT_EQ(address.GetInternetEmailAddress(), "joe@example.test");
}

// A null address or name in a row means that value is not compared. The word "postmaster" appears
// twice to show that only the second argument decides whether a text without a domain is accepted.
TEST(Address, ParsesTable) {
  struct Case {
    const char* text;
    int domainRequired;
    int want;
    const char* address;
    const char* name;
  } cases[] = {
      {"\"Joe Bloggs\" <Joe.Bloggs@Example.TEST>", 1, 1, "joe.bloggs@example.test", "Joe Bloggs"},
      {"postmaster", 0, 1, "postmaster", nullptr},
      {"postmaster", 1, 0, nullptr, nullptr},
      {"a@b@c.test", 1, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CAddress address;
    address.SetTag(7);
    EXPECT_EQ(address.SetInternetEmailAddress(c.text, c.domainRequired), c.want);
    // The tag was 7 before parsing and must be 0 afterwards, for refused rows as well as accepted
    // ones.
    EXPECT_EQ(address.GetTag(), 0u);
    if (c.address != nullptr) {
      EXPECT_EQ(address.GetInternetEmailAddress(), c.address);
    }
    if (c.name != nullptr) {
      EXPECT_EQ(address.GetName(), c.name);
    }
  }
}

TEST(Address, FullFormsQuoteAndEscape) {
  CAddress address;
  address.SetAddress("joe", "example.test", nullptr);
  // With no name set, the full form still has the empty quotes, and GetName(1) gives the address
  // instead.
  EXPECT_EQ(address.GetInternetEmailAddressFull(1), "\"\" <joe@example.test>");
  EXPECT_EQ(address.GetName(1), "joe@example.test");
  address.SetName("Joe \"the Boss\" B\\");
  EXPECT_EQ(address.GetInternetEmailAddressFull(1), "\"Joe \\\"the Boss\\\" B\\\\\" <joe@example.test>");
  address.SetName("Evil\r\nBcc: victim@example.test");
  // A line break kept from the name would start a new header line in a mail, so neither full form
  // may hold CR or LF.
  EXPECT_EQ(address.GetInternetEmailAddressFull(1).find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(address.GetInternetEmailAddressFull(0).find_first_of("\r\n"), std::string::npos);
}

TEST(Address, CopyKeepsTagAssignmentDoesNot) {
  CAddress source;
  source.SetAddress("a", "b.test", "A");
  source.SetTag(9);
  CAddress copy(source);
  EXPECT_EQ(copy.GetTag(), 9u);
  CAddress assigned;
  assigned = source;
  // Assignment copies the address and name but leaves the target's tag at 0, while the copy
  // constructor above took over the 9.
  EXPECT_EQ(assigned.GetTag(), 0u);
  EXPECT_EQ(assigned.GetInternetEmailAddressFull(0), "A <a@b.test>");
}

// Comma, semicolon and space all separate entries. The second row stops at "nodomain": the result
// is 0, the first address stays and the third is not added. In the third row the space splits off
// "Joe", which has no domain, so nothing is added.
TEST(AddressArray, AddMultipleTable) {
  struct Case {
    const char* text;
    int want;
    int count;
    const char* joined;
  } cases[] = {
      {"a@x.test, b@y.test;c@z.test d@w.test", 1, 4, "a@x.test, b@y.test, c@z.test, d@w.test"},
      {"a@x.test, nodomain, c@z.test", 0, 1, "a@x.test"},
      {"Joe <joe@x.test>", 0, 0, ""},
      {" ,; ", 0, 0, ""},
      {"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CAddressArray list;
    EXPECT_EQ(list.AddMultiple(c.text), c.want);
    EXPECT_EQ(list.GetCount(), c.count);
    EXPECT_EQ(list.GetAsString(), c.joined);
  }
}

TEST(AddressArray, AddInternetEmailAddressAddsEvenRefused) {
  CAddressArray list;
  // The return value is the new count, and a refused text is counted too, so the next good address
  // becomes number 2 at index 1.
  EXPECT_EQ(list.AddInternetEmailAddress("a@b@c.test"), 1);
  EXPECT_EQ(list.AddInternetEmailAddress("Two <two@x.test>"), 2);
  EXPECT_EQ(list[1].GetName(), "Two");
  // The index operator gives access to the stored element itself, so the change is seen by the
  // next read.
  list[1].SetName("Changed");
  EXPECT_EQ(list[1].GetName(), "Changed");
}

}  // namespace
