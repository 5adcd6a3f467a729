// tables/d4all.h - the whole public interface of the table engine.
#pragma once
#include "tables/code4.h"
#include "tables/d4data.h"
#include "tables/date4.h"
#include "tables/error4.h"
#include "tables/f4field.h"
#include "tables/file4.h"
#include "tables/m4memo.h"
#include "tables/str4.h"
#include "tables/u4util.h"
