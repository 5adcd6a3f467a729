// automation/box_object.cpp - the box object (IBox) and its small kinds:
// user, forward, alias, group and list shortcut boxes. Setters change the
// box in memory; IBox::Update (or IDomain::SaveBox) writes it.
#include "automation/box_object_internal.h"

#include <functional>
#include <memory>

CBox::CBox(StoreRef store, CMessageBox* box)
    : m_store(std::move(store)), m_box(box), m_handle(RegisterStoreHandle(box)) {}

CBox::~CBox() {
  UnregisterStoreHandle(m_handle);
  if (m_members != nullptr) m_store->ReleaseStoreObject(m_members);
  m_store->ReleaseStoreObject(m_box);
}


HRESULT CreateBoxObject(StoreRef store, CMessageBox* box, IBox** out) {
  if (box == nullptr) return S_FALSE;
  return Guarded("CreateBoxObject", [&] {
    std::unique_ptr<CMessageBox, std::function<void(CMessageBox*)>> pending(
        box, [&](CMessageBox* b) { store->ReleaseStoreObject(b); });
    ComPtr<CBox> object = MakeObject<CBox>(store, box);
    pending.release();
    if (out != nullptr) *out = object.Detach();
    return S_OK;
  });
}
