// ssthread: (module under construction)
#pragma once
