// dt1dfl: (module under construction)
#pragma once
