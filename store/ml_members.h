// store/ml_members.h - CMLMembers, the member store of a mailing-list box.
// Contract: obtained from a list box and released through the store.
// Note: only the shape the folder operations need so far.
#pragma once

class CMLMembers {
 public:
  CMLMembers() = default;
  virtual ~CMLMembers() = default;
};
