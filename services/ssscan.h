// ssscan: (module under construction)
#pragma once
