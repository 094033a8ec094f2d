# Harmonic zero-point energy, vibrational energy and -T*S per mode from ASE's HarmonicThermo,
# in hartree, for the wavenumbers below. Run: /usr/bin/python3 harmonic_thermo_ase.py
# The mode quantum and k_B*T are formed with the optimiser's constants (CODATA 2006) and handed
# to ASE in its own units, so that both sides see the same x = hc*w/(k_B*T).
import ase
from ase.thermochemistry import HarmonicThermo
from ase import units

c, h, kb, hartree = 299792458.0, 6.6260689584180565e-34, 1.3806504e-23, 4.3597439428956295e-18
wavenumbers = [15.0, 200.0, 850.0, 1650.0, 3100.0, 4400.0]
temperatures = [192.593107, 298.15]

print('# ASE %s HarmonicThermo (potentialenergy 0); values in hartree' % ase.__version__)
print('# columns: T (K), wavenumber (1/cm), ZPE, vibrational energy, -T*S')
for t in temperatures:
    t_ase = t * kb / (units._e * units.kB)  # ASE's k_B*T equal to the optimiser's
    for w in wavenumbers:
        eps = 100.0 * w * c * h / units._e  # eV
        thermo = HarmonicThermo(vib_energies=[eps], potentialenergy=0.0)
        zpe = thermo.get_ZPE_correction()
        u = thermo.get_internal_energy(t_ase, verbose=False) - zpe
        ts = t_ase * thermo.get_entropy(t_ase, verbose=False)
        to_eh = units._e / hartree
        print('%.6f %.1f %.17e %.17e %.17e' % (t, w, zpe * to_eh, u * to_eh, -ts * to_eh))
