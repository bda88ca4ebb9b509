// ssfnsplt: (module under construction)
#pragma once
