// The DOS platform: everything the tools and archivers need from the host.
#pragma once
#include "dos/clock.h"
#include "dos/console.h"
#include "dos/drives.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/find.h"
#include "dos/keyboard.h"
#include "dos/names.h"
#include "dos/process.h"
#include "dos/stamp.h"
