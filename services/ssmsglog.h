// ssmsglog: (module under construction)
#pragma once
