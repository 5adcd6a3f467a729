// automation/box_object.cpp - the box object (IBox) and its small kinds:
// user, forward, alias, group and list shortcut boxes. Setters change the
// box in memory; IBox::Update (or IDomain::SaveBox) writes it.
#include "automation/box_object_internal.h"

#include <functional>
#include <memory>

CBox::CBox(StoreRef store, CMessageBox* box)
    : m_store(std::move(store)), m_box(m_store.get(), box), m_handle(RegisterStoreHandle(box)) {}

CBox::~CBox() { UnregisterStoreHandle(m_handle); }


HRESULT CreateBoxObject(StoreRef store, CMessageBox* box, IBox** out) {
  if (box == nullptr) return S_FALSE;
  return Guarded("CreateBoxObject", [&] {
    StoreHold<CMessageBox> pending(store.get(), box);
    ComPtr<CBox> object = MakeObject<CBox>(store, box);
    pending.Release();
    if (out != nullptr) *out = object.Detach();
    return S_OK;
  });
}
