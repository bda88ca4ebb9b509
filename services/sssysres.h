// sssysres: (module under construction)
#pragma once
