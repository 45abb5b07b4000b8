// Owns the precompiled header shared by every Veltrana target.
