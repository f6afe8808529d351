# Prints what R CMD INSTALL compiles the package's C++ with: R's Makeconf
# read with the package's src/Makevars, the standard chosen by CXX_STD.
#
#   R CMD make -s -f r_flags.mk MAKEVARS=<src>/Makevars <item>
#
# <item> is cxx (the compiler), cppflags, cxxflags or libs (the package's
# link flags: OpenMP's and FFTW's). R CMD provides R_HOME,
# R_ARCH and the directories that Makeconf refers to.
R_MAKECONF ?= $(R_HOME)/etc$(R_ARCH)/Makeconf
include $(MAKEVARS)
include $(R_MAKECONF)

STD := $(or $(CXX_STD),CXX)

cxx:
	@echo '$($(STD))'
cppflags:
	@echo '$(R_XTRA_CPPFLAGS) $(PKG_CPPFLAGS) $(CPPFLAGS)'
cxxflags:
	@echo '$($(STD)STD) $(R_XTRA_CXXFLAGS) $(PKG_CXXFLAGS) $($(STD)PICFLAGS) $(SHLIB_CXXFLAGS) $($(STD)FLAGS)'
libs:
	@echo '$(PKG_LIBS)'
