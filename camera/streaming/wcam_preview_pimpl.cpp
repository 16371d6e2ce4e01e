// WcamPreview_pimpl.
#include "wcam_preview_pimpl.h"

void WcamPreview_pimpl::stop() {}
