// su0chcvt: (module under construction)
#pragma once
