// The client facade in one include: records, session and connection,
// files, transfers, box services and vault, cloud authorisation.
#pragma once

#include "facade/zel_box.h"
#include "facade/zel_cloud_auth.h"
#include "facade/zel_files.h"
#include "facade/zel_records.h"
#include "facade/zel_result.h"
#include "facade/zel_session.h"
#include "facade/zel_transfers.h"
