// store/box_kinds.h - the nine mailbox kinds, each a CMessageBox that keeps
// its settings in the kind data and, for some, in side files.
// Binding: each kind keeps the virtual operations of CMessageBox in their
// order; a kind's objects are made only by the factory
// (CMessageFolder::MakeTypedMessageBox) and copied by their public copy
// constructor.
// Note: the kind-data accessors and side files of each kind build on these
// classes; what is here is what the box operations themselves need.
#pragma once
#include "store/message_box.h"

// A user box keeps its box folder: made on save, removed with the box.
class CUserMessageBox : public CMessageBox {
 public:
  CUserMessageBox(const CUserMessageBox& other) = default;
  ~CUserMessageBox() override;
  int RemoveFiles() override;
  int SaveFiles() override;

 private:
  friend class CMessageFolder;
  explicit CUserMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
};

class CAliasMessageBox : public CMessageBox {
 public:
  CAliasMessageBox(const CAliasMessageBox& other) = default;
  ~CAliasMessageBox() override;
  double GetDestinationBoxID() const;
  void SetDestinationBoxID(double id);

 private:
  friend class CMessageFolder;
  explicit CAliasMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
};

class CInfoServerMessageBox : public CMessageBox {
 public:
  CInfoServerMessageBox(const CInfoServerMessageBox& other) = default;
  ~CInfoServerMessageBox() override;

 private:
  friend class CMessageFolder;
  explicit CInfoServerMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
};

class CListMessageBox : public CMessageBox {
 public:
  CListMessageBox(const CListMessageBox& other) = default;
  ~CListMessageBox() override;

 private:
  friend class CMessageFolder;
  explicit CListMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
};

class CGroupMessageBox : public CMessageBox {
 public:
  CGroupMessageBox(const CGroupMessageBox& other) = default;
  ~CGroupMessageBox() override;

 private:
  friend class CMessageFolder;
  explicit CGroupMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
};

class CRobotMessageBox : public CMessageBox {
 public:
  CRobotMessageBox(const CRobotMessageBox& other) = default;
  ~CRobotMessageBox() override;

 private:
  friend class CMessageFolder;
  explicit CRobotMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
};

class CListShortCutMessageBox : public CMessageBox {
 public:
  CListShortCutMessageBox(const CListShortCutMessageBox& other) = default;
  ~CListShortCutMessageBox() override;

 private:
  friend class CMessageFolder;
  explicit CListShortCutMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
};

class CForwardMessageBox : public CMessageBox {
 public:
  CForwardMessageBox(const CForwardMessageBox& other) = default;
  ~CForwardMessageBox() override;

 private:
  friend class CMessageFolder;
  explicit CForwardMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
};

class CRelayMessageBox : public CMessageBox {
 public:
  CRelayMessageBox(const CRelayMessageBox& other) = default;
  ~CRelayMessageBox() override;

 private:
  friend class CMessageFolder;
  explicit CRelayMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
};
